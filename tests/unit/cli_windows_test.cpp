/*
 * Checks how window listings and monitor listings are written out, and how windows left out of
 * sight are brought back. The first rescue tests call the planner directly with made-up rows, so
 * each frame can be worked out by hand. The OfflineRescue tests then run the whole path on a fake
 * accessibility backend: they put windows in place, write the parked file if the case needs one,
 * run the rescue, and look at the exit code, the printed counts, the moved windows and what
 * remains of the file.
 */
#include "app/cli_x11/cli_x11.hpp"
#include "app/client/paths.hpp"
#include "tests/support/ax/fake_ax.hpp"
#include "tests/support/temp_files.hpp"

#include <gtest/gtest.h>

namespace pallwick::mac::cli {
namespace {

using testing::FakeAx;

// The defaults describe a plain standard window that is neither minimized nor hidden, so a test
// changes only the fact it is about. Process 10 is the one the parked records below name.
Listed row(ax::WindowId id, Rect frame, ax::Pid pid = 10) {
    Listed listed;
    listed.id = id;
    listed.frame = frame;
    listed.pid = pid;
    listed.facts.exe = "Editor";
    listed.facts.window_class = "AXStandardWindow";
    listed.facts.title = "notes";
    return listed;
}

// Gives nullopt for a request of another kind, so a wrong request shows up as a failed comparison
// and not as an exception.
std::optional<Rect> set_frame(const ax::Request& request) {
    const auto* set = std::get_if<ax::Request::SetFrame>(&request.value);
    return set ? std::optional(set->frame) : std::nullopt;
}

// A window counts as stranded when too little of it shows: with 3 points visible at the right edge
// it is left alone, with 2 it is moved. It keeps its size if that fits the target, and its place
// is rounded down: (1440 - 800) / 2 = 320 and (900 - 601) / 2 = 149.5, so 149. The 3000 by 2000
// window is larger than the target both ways and takes the target's whole frame, including its top
// at 25.
TEST(CliRescue, StrandedWindowsAreCentredAndShrunkToTheTarget) {
    const std::vector<Rect> displays{{0, 0, 1440, 900}};
    struct Case {
        Rect frame;
        Rect target;
        std::optional<Rect> placed;
    };
    const Case cases[] = {
        {{-5000, 0, 3000, 2000}, {0, 25, 1440, 875}, Rect{0, 25, 1440, 875}},
        {{5000, 5000, 800, 601}, {0, 0, 1440, 900}, Rect{320, 149, 800, 601}},
        {{1437, 100, 800, 600}, {0, 0, 1440, 900}, std::nullopt},             // 3 points show
        {{1438, 100, 800, 600}, {0, 0, 1440, 900}, Rect{320, 150, 800, 600}}, // 2 points show
        {{100, 100, 800, 600}, {0, 0, 1440, 900}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto plan = plan_rescue(std::vector{row(1, c.frame)}, {}, displays, c.target);
        // Stops the test on a wrong count, since the first request is read by index below.
        ASSERT_EQ(plan.requests.size(), c.placed ? 1u : 0u);
        EXPECT_EQ(plan.off_screen, plan.requests.size());
        if (c.placed) {
            EXPECT_EQ(set_frame(plan.requests[0]), c.placed);
        }
    }
}

TEST(CliRescue, ParkedRecordsMatchByIdAndProcess) {
    const std::vector<Rect> displays{{0, 0, 1440, 900}};
    // The bottom right corner of the display, where a single point of the window still shows. That
    // is too little to count as on screen.
    const Rect away{1439, 899, 800, 600};
    auto minimized = row(3, away);
    minimized.facts.minimized = true;
    auto hidden = row(4, away);
    hidden.facts.visible = false;
    // Windows 3 and 4 sit in the same corner but get no request, because one is minimized and the
    // other isn't visible. Record 5 has no window at all.
    const std::vector<Listed> rows{row(1, away), row(2, away, 99), minimized,
                                   hidden,       row(6, away),     row(7, away)};
    // 6 and 7 were saved with frames no display shows: a corner, and off every display.
    const std::vector<Parked> parked{{1, 10, {10, 20, 300, 200}, false},
                                     {2, 10, {50, 50, 300, 200}, false},
                                     {5, 10, {0, 0, 10, 10}, true},
                                     {6, 10, {1439, 899, 300, 200}, false},
                                     {7, 10, {-5000, 40, 300, 200}, false}};

    const auto plan = plan_rescue(rows, parked, displays, {0, 0, 1440, 900});
    // Windows 1, 6 and 7 match a record by both id and process. Window 2 has the id of a record
    // but process 99, so it is treated as merely stranded.
    EXPECT_EQ(plan.parked, 3u);
    EXPECT_EQ(plan.off_screen, 1u); // window 2 belongs to another process now
    // The requests follow the order of the rows: windows 1, 2, 6 and 7.
    ASSERT_EQ(plan.requests.size(), 4u);
    // A saved frame that a display shows is restored exactly.
    EXPECT_EQ(set_frame(plan.requests[0]), (Rect{10, 20, 300, 200}));
    // With no record of its own, window 2 keeps its present 800 by 600 size and is centred.
    EXPECT_EQ(set_frame(plan.requests[1]), (Rect{320, 150, 800, 600}));
    // A saved frame that is itself out of sight gives only its size: 300 by 200 is centred at
    // (1440 - 300) / 2 = 570 and (900 - 200) / 2 = 350.
    EXPECT_EQ(set_frame(plan.requests[2]), (Rect{570, 350, 300, 200}));
    EXPECT_EQ(set_frame(plan.requests[3]), (Rect{570, 350, 300, 200}));

    // Only the record whose window reported its frame leaves the store.
    EXPECT_EQ(still_parked(parked, plan, {1, 6}),
              (std::vector<Parked>{parked[1], parked[2], parked[4]}));
    // If no window reported back, no record is dropped, so a later rescue can try again.
    EXPECT_EQ(still_parked(parked, plan, {}), parked);
}

TEST(CliWindows, VerdictsAndRows) {
    auto config = config::Config::parse(R"(
[[rule]]
exe = "calc*"
action = "float"

[[rule]]
exe = "big"
maximize = true
)");
    ASSERT_TRUE(config) << config.error().to_string();
    auto listed = row(7, {10, -20, 800, 600});
    EXPECT_EQ(verdict_text(listed.facts, config->rules), "tile");
    // The pattern calc* matches although the case differs, and a star stands for the rest of the
    // name.
    listed.facts.exe = "Calculator";
    EXPECT_EQ(verdict_text(listed.facts, config->rules), "float");
    listed.facts.exe = "big";
    // A maximize rule adds to the verdict and leaves the window tiled.
    EXPECT_EQ(verdict_text(listed.facts, config->rules), "tile, opens maximized");
    listed.facts.minimized = true;
    // Being minimized wins over the rule for big, which still matches this window.
    EXPECT_EQ(verdict_text(listed.facts, config->rules), "ignore (minimized)");

    listed.facts.bundle = "org.big";
    // Forty letters and an escape sequence show that the title, being the last column, is neither
    // cut nor padded, and that it stays raw unless the terminal flag is on.
    listed.facts.title = std::string(40, 't') + "\x1b[0m";
    const auto line = window_line(listed, config->rules, false);
    EXPECT_EQ(line, "ignore (minimized)                 big                  org.big        "
                    "                AXStandardWindow           800x600@10,-20 " +
                        listed.facts.title);
    EXPECT_TRUE(window_line(listed, config->rules, true).ends_with("t\uFFFD[0m"));
}

TEST(CliMonitors, ThreeLinesADisplay) {
    const std::vector<MonitorSpec> displays{
        {"Built-in", "Built-in", {"Built-in", "610:a034:0"}, {0, 0, 1440, 900}, {}, true},
        {"DELL", "DELL", {}, {-1920, -300, 1920, 1080}, {}, false},
    };
    // Displays are numbered from 1, and only the one flagged as primary says so. A display without
    // ids keeps its label, with the space after it, so there are three lines in each case.
    EXPECT_EQ(monitors_text(displays, false), "1 Built-in 1440x900 at 0,0, primary\n"
                                              "  key: Built-in\n"
                                              "  ids: Built-in | 610:a034:0\n"
                                              "2 DELL 1920x1080 at -1920,-300\n"
                                              "  key: DELL\n"
                                              "  ids: \n");
}

// Any X client names monitors: on a terminal, no name can drive it or break the lines.
TEST(CliMonitors, NamesAndIdsAreMadeSafeForATerminal) {
    // Holds three control characters: the escape, the bell and the line end. Each becomes one
    // replacement character, which is why the safe form ends in two of them.
    const std::string evil = "Evil\x1b]0;pwned\x07\n";
    const std::vector<MonitorSpec> displays{
        {evil, evil, {evil, "ok"}, {0, 0, 1440, 900}, {}, true}};
    const std::string safe = "Evil\uFFFD]0;pwned\uFFFD\uFFFD";
    EXPECT_EQ(monitors_text(displays, true), "1 " + safe +
                                                 " 1440x900 at 0,0, primary\n"
                                                 "  key: " +
                                                 safe +
                                                 "\n"
                                                 "  ids: " +
                                                 safe + " | ok\n");
    // Offset 2 is right after the "1 " that opens the line, so the name comes through there byte
    // for byte.
    EXPECT_EQ(monitors_text(displays, false).find(evil), 2u) << "a pipe gets them exact";
}

// The whole offline rescue against the fake accessibility backend.
struct OfflineRescue : ::testing::Test {
    testing::TempDir dir{"pallwick-rescue"};
    testing::EnvGuard env;
    FakeAx fake;
    std::vector<MonitorSpec> displays{
        {"main", "main", {}, {0, 0, 1440, 900}, {0, 25, 1440, 875}, true}};

    void SetUp() override {
        env.set("PALLWICK_DATA", dir.path().string());
        // The permission answer is overridden for the whole process, so the teardown has to clear
        // it or the next test would see it.
        platform::ax::set_trusted_for_tests(true);
        fake.set_apps({apps::RunningApp{"Editor", "org.editor", "/apps/editor", 10, false}}, 10);
    }
    void TearDown() override { platform::ax::set_trusted_for_tests(std::nullopt); }

    // Width and height are left at the fake's defaults, which the positions checked below rely on.
    // The process is the one app that the setup registers.
    void add(uint32_t id, double x, double y) {
        FakeAx::Window window;
        window.pid = 10;
        window.x = x;
        window.y = y;
        window.title = "w" + std::to_string(id);
        fake.add_window(id, window);
    }
};

TEST_F(OfflineRescue, PutsBackParkedAndStrandedWindowsAndKeepsUnplacedRecords) {
    add(7, 1439, 899);  // parked, on record
    add(8, -3000, 100); // stranded
    add(9, 100, 100);   // on screen
    const std::vector<Parked> parked{{7, 10, {40, 60, 400, 300}, false},
                                     {12, 10, {0, 0, 400, 300}, false}};
    // The records must be on disk before the rescue starts, as it takes only the displays and the
    // backend as arguments.
    testing::write_file(paths::parked_file(), store::encode(parked));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rescue_offline_on(displays, fake.factory()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "put back 1 parked and 1 off-screen windows\n");

    EXPECT_EQ(fake.window(7)->x, 40);
    EXPECT_EQ(fake.window(7)->w, 400);
    // The default window is 400 by 300 and the target is the display's usable area, 875 high from
    // 25 down. So x is (1440 - 400) / 2 = 520 and y is 25 + 287.5, rounded down to 312.
    EXPECT_EQ(fake.window(8)->x, 520);
    EXPECT_EQ(fake.window(8)->y, 312);
    EXPECT_EQ(fake.window(9)->x, 100);
    // Window 12 was not found: its record waits for the window manager.
    EXPECT_EQ(store::read_parked(testing::read_file(paths::parked_file())),
              (std::vector<Parked>{parked[1]}));
}

// A window already in view is not touched or counted, and a rescue without records doesn't create
// an empty file. It still counts as a success.
TEST_F(OfflineRescue, NothingToDoLeavesNoFileAndCountsZero) {
    add(9, 100, 100);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rescue_offline_on(displays, fake.factory()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "put back 0 parked and 0 off-screen windows\n");
    EXPECT_FALSE(std::filesystem::exists(paths::parked_file()));
}

TEST_F(OfflineRescue, AllParkedWindowsBackDeletesTheFile) {
    add(7, 1439, 899);
    testing::write_file(paths::parked_file(),
                        store::encode(std::vector<Parked>{{7, 10, {40, 60, 400, 300}, false}}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rescue_offline_on(displays, fake.factory()), 0);
    ::testing::internal::GetCapturedStdout();
    // Once the last record is done the file is deleted, not left behind with an empty list.
    EXPECT_FALSE(std::filesystem::exists(paths::parked_file()));
}

TEST_F(OfflineRescue, RefusesWithoutDisplayOrPermission) {
    ::testing::internal::CaptureStderr();
    // The permission is still granted at this point, so only the missing display can cause the
    // refusal. The second call has a display and lacks the permission, which keeps the two
    // messages apart.
    EXPECT_EQ(rescue_offline_on({}, fake.factory()), 1);
    platform::ax::set_trusted_for_tests(false);
    EXPECT_EQ(rescue_offline_on(displays, fake.factory()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "no display is connected\n"
              "pallwick can't see windows yet: the window system said no\n");
}

TEST_F(OfflineRescue, ListingFailsWhenTheThreadCannotStart) {
    // The factory fails before any session exists, so there is no window list to hand over, and
    // its reason is passed on after a fixed prefix.
    const auto failed = with_windows([](Session&, std::vector<Listed>) {},
                                     [] { return std::unexpected(std::string("no display")); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the accessibility thread didn't start: no display");
}

} // namespace
} // namespace pallwick::mac::cli
