// The command router on fakes: every command's outcome, the refusal while the session ends,
// and what the window manager's own commands do to its records and requests.
#include "app/daemon/daemon.hpp"
#include "core/version.hpp"
#include "tests/support/daemon/fake_platform.hpp"
#include "tests/support/model_check.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;

// Sends commands through Daemon::run() on fakes and checks the outcome it returns, the changes to
// the model and window records, and the requests that reach the fake ax. The Router fixture and
// several tests start from the scene built by set_scene(); tests that need a clean state for each
// row build a fresh rig. Model commands send no frames by themselves, so tests that expect those
// call apply() first; close, minimize and a rescue while paused send at once. take() is called
// between steps so that each expectation sees only the requests since the last one.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

// Compared whole, after "error: ", with the answer to each refused command.
constexpr std::string_view session_ending =
    "macOS is ending the session, so every window was put back; tiling resumes within a minute "
    "if the session carries on";

// Two displays; A shows windows 1 and 2 (1 focused), B shows 3; the pointer is on A.
void set_scene(DaemonRig& rig) {
    // The displays come first because manage() names one by its index: 0 is A and 1 is B.
    rig.set_displays({display_a, display_b});
    rig.manage(1, 0);
    rig.manage(2, 0);
    rig.manage(3, 1);
    rig.platform.pointer_at = Point{100, 100};
}

bool has_applied(const WindowRecord& record) {
    return record.placement.applied.has_value();
}

// An outcome has three forms: an error, success without data, and success with a JSON value. A
// command that succeeds with an empty list gives "[]", not "ok", so the table can tell the two
// apart.
std::string text_of(const Outcome& result) {
    if (!result) return "error: " + result.error();
    return *result ? result->value().dump() : "ok";
}

class Router : public ::testing::Test {
  protected:
    DaemonRig rig;
    // Must stay below rig, since members are initialised in the order they are declared and this
    // one reads rig.daemon.
    Daemon& d = *rig.daemon;

    void SetUp() override { set_scene(rig); }

    Outcome run(std::string_view text) {
        const auto command = Command::from_str(text);
        EXPECT_TRUE(command) << text;
        // EXPECT_TRUE does not stop the test, so a text that fails to parse must not be
        // dereferenced here; the failure is already recorded.
        return command ? d.run(*command) : Outcome{};
    }

    // "ok", the data's text, or "error: " and the text.
    std::string outcome(std::string_view text) { return text_of(run(text)); }
};

struct Case {
    std::string_view command;
    std::string_view outcome;
};

// One row per command kind but `reload` and `switcher-option`, which only hand over to the
// configuration's reload and writers; `state` and `ping` carry data of their own (below).
const Case cases[] = {
    {"focus right", "ok"},
    {"move right", "ok"},
    {"promote", "ok"},
    {"workspace 2", "ok"},
    {"workspace-all 2", "ok"},
    {"move-to-workspace 2", "ok"},
    {"focus-monitor 2", "ok"},
    {"move-to-monitor 2", "ok"},
    {"layout next", "ok"},
    {"flip horizontal", "ok"},
    {"columns 3", "ok"},
    {"stack right", "ok"},
    {"unstack", "ok"},
    {"cycle-stack next", "ok"},
    {"toggle-float", "ok"},
    {"toggle-maximize", "ok"},
    {"toggle-monocle", "ok"},
    {"toggle-pause", "ok"},
    {"resize 5", "ok"},
    {"retile", "ok"},
    {"close", "ok"},
    {"minimize", "ok"},
    {"exec true", "ok"},
    {"shortcuts", "ok"},
    {"switcher", "ok"},
    {"switcher-settings", "ok"},
    {"apps", "[]"},
    {"app com.example.none", "error: Application not found; `pallwick apps` lists the ids"},
    {"bind-app notes ctrl+nokey", "error: `nokey` in `ctrl+nokey` is not a key name"},
    {"bind-app notes none", "error: Application not found; `pallwick apps` lists the ids"},
    {"rescue", R"({"moved":0})"},
    {"quit", "ok"},
    {"subscribe", "error: subscribe needs its own connection"},
};

// Each row gets its own rig, so a command such as toggle-pause or quit cannot change the answer of
// the next row. The model's invariants are checked after refused commands as well.
TEST(RouterTable, EachCommandAnswers) {
    for (const auto& [command, expected] : cases) {
        DaemonRig fresh;
        set_scene(fresh);
        EXPECT_EQ(text_of(fresh.daemon->run(*Command::from_str(command))), expected) << command;
        EXPECT_TRUE(testing::model_invariants(fresh.daemon->model)) << command;
    }
}

// One daemon takes all the rows, so quit is accepted partway through and the rows after it still
// get their usual answers. Being a query by name is not enough: `app` is refused although `apps`
// answers.
TEST_F(Router, OnlyQueriesAndQuitRunWhileTheSessionEnds) {
    d.session.power_off_at = rig.platform.now();
    for (const auto& [command, expected] : cases) {
        const auto kind = Command::from_str(command)->kind();
        const bool answered = kind == CommandKind::apps || kind == CommandKind::quit ||
                              kind == CommandKind::subscribe;
        EXPECT_EQ(outcome(command), answered ? expected : "error: " + std::string(session_ending))
            << command;
    }
    // Forms the table lacks, or whose refusal matters more because they would change the
    // configuration. `bind-app notes none` must give the session's error here, not "Application
    // not found", so the refusal comes before the lookup.
    for (const auto* writer :
         {"toggle-maximize app", "bind-app notes none", "switcher-option width 40", "reload"})
        EXPECT_EQ(outcome(writer), "error: " + std::string(session_ending)) << writer;
    EXPECT_TRUE(run("state"));
    EXPECT_TRUE(run("ping"));
    // The refusals must leave no trace: no request was made, and window 1 is still focused
    // although `focus right` and `workspace 2` were among the rows.
    EXPECT_TRUE(rig.ax->requests.empty());
    EXPECT_EQ(d.model.monitors[0].workspaces[0].focused, WindowId{1});
    EXPECT_TRUE(d.session.quit);
}

// The answer is JSON, so it is parsed back into a view before the comparison; a field lost on the
// way out or back would show as a difference.
TEST_F(Router, StateIsTheStateView) {
    const Outcome result = run("state");
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(state_view_from_value(**result), d.state_view());
}

TEST_F(Router, PingCountsBatchesInMicroseconds) {
    // With no batches counted yet the average has to be 0 rather than a division by zero.
    EXPECT_EQ(run("ping")->value().at("batch_average_us"), 0);

    // Three batches, one of them over 50 ms, 100001 microseconds in total and 60 ms for the
    // slowest. The average is 100001 / 3 = 33333 with the fraction dropped, and 60 ms becomes
    // 60000.
    d.session.batch_stats = {3, 1, std::chrono::microseconds(100'001),
                             std::chrono::milliseconds(60)};
    const json::Value expected = {
        {"batch_average_us", 33'333},
        {"batch_slowest_us", 60'000},
        {"batches", 3},
        {"batches_over_50ms", 1},
        {"pid", ::getpid()},
        {"version", version},
        {"windows", 3},
    };
    EXPECT_EQ(run("ping")->value(), expected);
    EXPECT_EQ(run("ping")->value().dump().find("{\"batch_average_us\""), 0u);
}

// Window 1 on A is focused, but the pointer at x 2000 is on B, so B changes workspace and becomes
// the focused display. `workspace 2` counts from one, hence active index 1.
TEST_F(Router, WorkspaceFollowsThePointer) {
    rig.platform.pointer_at = Point{2000, 500};
    EXPECT_TRUE(run("workspace 2"));
    EXPECT_EQ(d.model.monitors[1].active, 1u);
    EXPECT_EQ(d.model.monitors[0].active, 0u);
    EXPECT_EQ(d.model.focused, 1u);
    EXPECT_TRUE(d.focus.wanted());

    // Both failures below, a pointer on no display and a pointer that cannot be read, must leave
    // every display as it was.
    const auto before = d.model.monitors;
    rig.platform.pointer_at = Point{-50, 500};
    EXPECT_EQ(outcome("workspace 3"), "error: no monitor contains the cursor");
    rig.platform.pointer_at.reset();
    EXPECT_EQ(outcome("workspace 3"), "error: couldn't read the cursor position");
    EXPECT_EQ(d.model.monitors, before);
}

// A flip rearranges tiles without moving focus, so it asks for none. The last step shows that it
// does not cancel a request still waiting either.
TEST_F(Router, ModelCommandsAskForFocusOnlyWhenItMayHaveMoved) {
    EXPECT_TRUE(run("flip vertical"));
    EXPECT_FALSE(d.focus.wanted());
    EXPECT_TRUE(run("focus right"));
    EXPECT_TRUE(d.focus.wanted());
    EXPECT_TRUE(run("flip vertical"));
    EXPECT_TRUE(d.focus.wanted()) << "never cleared by the router";
}

TEST_F(Router, ToggleMaximizeTwiceRestores) {
    // A placement and a retry are planted first, so the test can see the toggle drop both.
    // Otherwise the record would still claim the tiled frame as the one in force.
    d.windows.record(1).placement.applied = Applied::tiled({0, 30, 960, 1050});
    d.windows.record(1).placement.retry = Retry{2, rig.platform.now()};
    EXPECT_TRUE(run("toggle-maximize"));
    EXPECT_TRUE(rig.record(1).placement.maximized);
    EXPECT_FALSE(rig.record(1).placement.applied.has_value());
    EXPECT_FALSE(rig.record(1).placement.retry.has_value());
    EXPECT_TRUE(d.focus.wanted());
    EXPECT_TRUE(run("toggle-maximize"));
    EXPECT_FALSE(rig.record(1).placement.maximized);
}

// Each refusal must leave no window maximized and no writer pending. The window form speaks of
// "this window", while the app form names the application by its exe.
TEST_F(Router, MaximizeRefusals) {
    struct Refusal {
        std::string_view command;
        bool resizable;
        bool focused_known;
        bool rule; // a rule already opens the window maximized
        std::string_view error;
    };
    const Refusal refusals[] = {
        {"toggle-maximize", false, true, false, "this window does not support maximizing"},
        {"toggle-maximize", true, false, false, "the focused window no longer exists"},
        {"toggle-maximize app", false, true, false, "Notes windows do not support maximizing"},
        {"toggle-maximize app", true, false, false, "the focused window no longer exists"},
    };
    for (const auto& r : refusals) {
        DaemonRig fresh;
        fresh.set_displays({display_a});
        fresh.manage(1, 0);
        auto& known = fresh.daemon->windows.find(1)->known;
        known->facts.exe = "Notes";
        known->facts.resizable = r.resizable;
        // Comes after the facts are set, as they live inside the optional. The model still has
        // window 1 focused, so the command finds an id whose description is gone.
        if (!r.focused_known) known.reset();
        const Outcome result = fresh.daemon->run(*Command::from_str(r.command));
        ASSERT_FALSE(result) << r.command;
        EXPECT_EQ(result.error(), r.error) << r.command;
        EXPECT_TRUE(
            fresh.with([](const WindowRecord& w) { return w.placement.maximized; }).empty());
        EXPECT_FALSE(fresh.daemon->writer.pending_maximize());
    }

    // With no windows at all the error is a different one from that for a focused window whose
    // description is gone.
    DaemonRig empty;
    for (const auto* command : {"toggle-maximize", "toggle-maximize app"})
        EXPECT_EQ(empty.daemon->run(*Command::from_str(command)).error(),
                  "no managed window is focused");
}

// The rule's edit goes to a writer, and the choice waits for its result.
TEST(RouterWriters, ToggleMaximizeAppStartsAWriterAndRemembersTheChoice) {
    struct Case {
        bool resizable;
        bool rule; // a rule already opens Notes maximized
        bool maximize;
    };
    // The second case cannot be maximized, yet the command succeeds: only turning the rule on
    // needs a resizable window, not turning it off. The rule says "notes" and the window "Notes",
    // so the match ignores case.
    for (const auto& c : {Case{true, false, true}, Case{false, true, false}}) {
        config::Config config;
        rules::Rule rule;
        rule.exe = "notes";
        rule.maximize = true;
        if (c.rule) config.rules.push_back(rule);
        DaemonRig fresh(config);
        testing::EnvGuard env;
        // The writer gets its paths from the environment, so they point into this rig's directory
        // before the command runs.
        env.set("PALLWICK_CONFIG", (fresh.dir.path() / "pallwick.toml").string());
        env.set("PALLWICK_DATA", fresh.dir.path().string());
        env.set("PALLWICK_NO_BAR", "");
        set_scene(fresh);
        auto& facts = fresh.daemon->windows.find(1)->known->facts;
        facts.exe = "Notes";
        facts.resizable = c.resizable;

        EXPECT_EQ(text_of(fresh.daemon->run(Command::ToggleMaximizeApp{})), "ok");
        EXPECT_EQ(fresh.daemon->writer.pending_maximize(), std::pair(WindowId{1}, c.maximize));
        // Waiting inside the loop body lets the writer finish while the rig and its directory
        // still exist.
        EXPECT_TRUE(fresh.daemon->writer.wait(std::chrono::seconds(10)));
    }
}

// A shown placement is forgotten so that the next apply() sends it again; a parked one must
// survive, as it belongs to a window kept out of sight.
TEST_F(Router, PauseRetileAndRescueForgetOnlyShownPlacements) {
    // Sets one placement of each kind: 1 tiled, 2 shown where it is, 9 parked. It clears all the
    // others first, so the counts below are exactly 3 when nothing is forgotten and 1 when only
    // the parked one remains.
    const auto placed = [&] {
        d.windows.edit_all([](WindowId, WindowRecord& r) { r.placement.applied.reset(); });
        d.windows.record(1).placement.applied = Applied::tiled({0, 30, 960, 1050});
        d.windows.record(2).placement.applied = Applied::shown();
        d.windows.record(9).placement.applied = Applied::parked({10, 10, 300, 200});
    };
    placed();
    EXPECT_TRUE(run("toggle-pause"));
    EXPECT_TRUE(d.model.paused);
    EXPECT_EQ(rig.with(has_applied).size(), 3u) << "pausing keeps every placement";
    EXPECT_TRUE(run("toggle-pause"));
    EXPECT_FALSE(d.model.paused);
    EXPECT_EQ(rig.with(has_applied).size(), 1u);
    EXPECT_TRUE(rig.record(9).placement.applied.has_value());

    placed();
    // Retile also has to drop what was learned from earlier attempts: the pending retry, the
    // settled frame, the count of minimum size tries and the model's noted minimum size.
    d.windows.record(1).placement.retry = Retry{1, rig.platform.now()};
    d.windows.record(1).placement.settled = {0, 30, 960, 1050};
    d.windows.record(1).placement.min_size_tries = 2;
    d.model.note_min_size(1, 500, 500);
    EXPECT_TRUE(run("retile"));
    EXPECT_EQ(rig.with(has_applied).size(), 1u);
    EXPECT_TRUE(rig.with([](const WindowRecord& r) {
                       const Placement& p = r.placement;
                       return p.retry || p.settled || p.min_size_tries;
                   })
                    .empty());
    EXPECT_TRUE(testing::min_sizes(d.model).empty());

    placed();
    EXPECT_TRUE(run("rescue"));
    EXPECT_EQ(rig.with(has_applied).size(), 1u);
}

// What the model focused while tiling was paused gets the keyboard once it resumes.
TEST_F(Router, ResumingTilingFocusesTheModelsWindow) {
    // Tells the daemon that window 1 of pid 100 has the keyboard, so that a focus request for 2 is
    // really needed later.
    d.windows.on_event(ax::Event{ax::Event::Focused{100, 1}});
    EXPECT_TRUE(run("toggle-pause"));
    EXPECT_TRUE(run("focus right"));
    d.apply();
    EXPECT_EQ(d.model.focused_window(), 2);
    EXPECT_TRUE(rig.ax->take().empty()) << "nothing is asked while paused";

    EXPECT_TRUE(run("toggle-pause"));
    d.apply();
    // Resuming may send frames as well, so the request is looked for among the others rather than
    // compared with the whole list.
    EXPECT_THAT(rig.ax->take(), ::testing::Contains("Focus 2"));
    EXPECT_EQ(d.focus.asked(), 2);
}

TEST_F(Router, CloseAndMinimizeTheFocusedWindow) {
    EXPECT_TRUE(run("close"));
    EXPECT_TRUE(run("minimize"));
    EXPECT_EQ(rig.ax->take(), (std::vector<std::string>{"Close 1", "Minimize 1"}));

    // With no window focused, both commands still succeed and simply ask for nothing.
    DaemonRig empty;
    EXPECT_TRUE(empty.daemon->run(Command::Close{}));
    EXPECT_TRUE(empty.daemon->run(Command::Minimize{}));
    EXPECT_TRUE(empty.ax->requests.empty());
}

TEST_F(Router, RescueBringsStrandedWindowsToThePrimaryDisplay) {
    // Describes a window without managing it and returns its facts, so a row can change one of
    // them.
    const auto stranded = [&](WindowId id, Rect frame) {
        rig.describe(id, frame);
        return &d.windows.find(id)->known.value().facts;
    };
    // The width is cut from 3000 to the work area's 1920, giving x 0, and y is 30 + (1050 - 500) /
    // 2 = 305.
    stranded(10, {5000, 5000, 3000, 500}); // wider than the work area
    // The margins are 1119 / 2 = 559 and 449 / 2 = 224, so the window goes to (559, 30 + 224) =
    // (559, 254).
    stranded(11, {-4000, 200, 801, 601});  // odd margins round toward zero
    stranded(12, {5000, 5000, 400, 300})->minimized = true;
    stranded(13, {5000, 5000, 400, 300})->visible = false;
    stranded(14, {-390, 100, 400, 300}); // 10 points still show
    // Managed ones, tiled and floating, on A's shown workspace and on a hidden one.
    const auto managed = [&](WindowId id, std::size_t workspace, bool floating) {
        rig.describe(id, {5000, 5000, 400, 300});
        d.model.put_back(id, 0, config::WorkspaceRef{workspace}, floating, {});
    };
    managed(15, 0, false);
    managed(16, 0, true);
    managed(17, 1, true);
    d.apply();
    // Drops the requests of this first apply(), so the list checked later holds only what follows
    // the rescue.
    rig.ax->take();
    // Their shown frames went to A's parking corner since (a crash, an application's own move).
    for (const WindowId id : {1, 15, 16})
        d.windows.find(id)->known->frame = {-399, 1079, 400, 300};

    // The five are 1, 10, 11, 15 and 16. Left out are 12 (minimized), 13 (not visible), 14 (10
    // points of it show) and 17 (on a hidden workspace). A frame at (-399, 1079) shows a single
    // point of A, which counts as stranded.
    EXPECT_EQ(outcome("rescue"), R"({"moved":5})");
    d.apply();
    auto sent = rig.ax->take();
    // Sorting makes the comparison independent of the order in which the requests were made.
    std::ranges::sort(sent);
    // The tiles of 2 and 3 are sent again too, their entries being forgotten.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "SetFrame 1 0,30 960x1050", "SetFrame 10 0,305 1920x500",
                        "SetFrame 11 559,254 801x601", "SetFrame 15 960,555 960x525",
                        "SetFrame 16 760,405 400x300", "SetFrame 2 960,30 960x525",
                        "SetFrame 3 1920,0 1920x1080"}));
    EXPECT_TRUE(rig.record(16).unparking.has_value()) << "on file until it reports back";

    // While tiling is paused nothing places them: the command sends them itself. (The fakes
    // never move a window, so all five are still where they were.)
    d.model.paused = true;
    // Here the tiled windows 1 and 15 are centred at their own 400x300 instead of getting their
    // tiles: x is (1920 - 400) / 2 = 760 and y is 30 + (1050 - 300) / 2 = 405.
    EXPECT_EQ(outcome("rescue"), R"({"moved":5})");
    sent = rig.ax->take();
    std::ranges::sort(sent);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "SetFrame 1 760,405 400x300", "SetFrame 10 0,305 1920x500",
                        "SetFrame 11 559,254 801x601", "SetFrame 15 760,405 400x300",
                        "SetFrame 16 760,405 400x300"}));

    // Without a display there is nowhere to bring the window, so it is not counted and nothing is
    // sent.
    DaemonRig bare;
    bare.describe(10, {5000, 5000, 400, 300});
    EXPECT_EQ(bare.daemon->run(Command::Rescue{}).value()->dump(), R"({"moved":0})");
    EXPECT_TRUE(bare.ax->requests.empty());
}

// The commands are built directly, without Command::from_str(), and carry 65536 characters each.
// The binding's error must equal the one Hotkey itself gives for the same text, so a shortened
// copy would show.
TEST_F(Router, LongTextsAreHandledWhole) {
    const std::string long_text(64 * 1024, 'x');
    EXPECT_TRUE(d.run(Command::Exec{"true " + long_text}));
    EXPECT_EQ(d.run(Command::BindApp{"notes", "ctrl+" + long_text}).error(),
              Hotkey::from_str("ctrl+" + long_text).error());
    EXPECT_EQ(d.run(Command::App{long_text}).error(),
              "Application not found; `pallwick apps` lists the ids");
}

// Everything written into the FIFO until its writer closes it; waits at most 10 s for each read.
std::string read_fifo(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Polling before reading matters because the descriptor is non-blocking: with no writer
        // yet, read() would return 0 and look like the end. The marker contains characters that
        // the caller's check of the text rejects, so a timeout cannot pass.
        if (::poll(&ready, 1, 10'000) != 1) return text + "(timed out)";
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        // A negative result, such as nothing to read after all, adds nothing and goes round to
        // poll() again.
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST_F(Router, ExecStartsTheShellWithOnlyTheStandardStreams) {
    // "ok" means only that the shell was started; that the program does not exist is not reported
    // back.
    EXPECT_EQ(outcome("exec pallwick-no-such-program --now"), "ok");

    const testing::TempDir dir("pallwick-exec");
    const auto fifo = dir.path() / "fds";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the open return before there is a writer; a blocking one would wait here
    // forever, as the command that writes has not run yet. O_CLOEXEC keeps this end out of the
    // child.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    testing::write_file(dir.path() / "marker", "");
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on. Its path ends in
    // "marker", and the letter m alone makes the last check fail if the shell holds it.
    const int inheritable = ::open((dir.path() / "marker").c_str(), O_RDONLY); // not for a child
    ASSERT_GE(reader, 0);
    ASSERT_GE(inheritable, 0);
    // A subshell reports where the shell's descriptors lead: all to the null device (the
    // shell may keep one more of its own there).
    EXPECT_EQ(outcome(fmt::format("exec (readlink /proc/$$/fd/*) > '{}'; exit 0", fifo.string())),
              "ok");
    // Inside the subshell $$ is still the outer shell's pid, so the redirection to the FIFO does
    // not appear among the descriptors listed. The trailing `exit 0` gives the outer shell
    // something left to do, so it stays alive while it is inspected.
    const std::string targets = read_fifo(reader);
    // The first three lines are descriptors 0, 1 and 2, as the shell expands the pattern in sorted
    // order.
    EXPECT_TRUE(targets.starts_with("/dev/null\n/dev/null\n/dev/null\n")) << targets;
    // Looks for a character that "/dev/null" and a line break do not contain, which allows further
    // descriptors as long as they lead to the null device too.
    EXPECT_EQ(targets.find_first_not_of("/dev/nul\n"), std::string::npos) << targets;
    ::close(inheritable);
    ::close(reader);
}

} // namespace
} // namespace pallwick::mac::daemon
