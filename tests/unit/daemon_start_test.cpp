// Start-up of the window manager: the first listing of the open windows, and where it stops
// before it needs a display (one window manager per data folder, a configuration with
// problems), run as a user runs the programs.
#include "app/client/paths.hpp"
#include "app/daemon/listing.hpp"
#include "core/config.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <gtest/gtest.h>
#include <set>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using mac::ax::Event;
using mac::daemon::list_open_windows;

// Puts windows and barriers into one list so that their order can be compared: a barrier shows as
// its token negated, so token 7 becomes -7. Other kinds of event leave no entry.
std::vector<mac::ax::WindowId> ids_of(const std::vector<Event>& events) {
    std::vector<mac::ax::WindowId> ids;
    for (const auto& event : events) {
        if (const auto* gone = std::get_if<Event::Gone>(&event.value)) ids.push_back(gone->id);
        if (const auto* synced = std::get_if<Event::Synced>(&event.value))
            ids.push_back(-static_cast<mac::ax::WindowId>(synced->token));
    }
    return ids;
}

const std::string too_long =
    "warning listing the open windows took over 5 s; carrying on with what's known";

// The listing's own barrier has token 1. It ends the listing and is swallowed, while the foreign
// barrier 7 is handed on in its place among the other events.
TEST(Listing, KeepsEventsInOrderUpToItsOwnBarrierAndLeavesTheRest) {
    auto [sender, events] = make_channel<Event>();
    for (const Event& event :
         {Event{Event::Gone{1}}, Event{Event::Synced{7}}, Event{Event::Gone{2}},
          Event{Event::Synced{1}}, Event{Event::Gone{3}}})
        sender.send(event);
    const testing::LogCapture log("pallwick_app::mac::daemon");
    // A deadline already past still takes what is queued.
    const auto listed = list_open_windows(events, mac::daemon::Clock::now());
    EXPECT_EQ(ids_of(listed), (std::vector<mac::ax::WindowId>{1, -7, 2}));
    EXPECT_TRUE(log.lines().empty());
    // Window 3 being next in the channel shows that reading stopped exactly at the barrier.
    const auto later = events.try_recv();
    ASSERT_TRUE(later);
    EXPECT_EQ(ids_of({*later}), std::vector<mac::ax::WindowId>{3});
}

// A closed channel and a passed deadline are treated alike: the event already queued is returned
// and the same warning is logged. Its "5 s" is fixed text, whatever deadline the caller gave.
TEST(Listing, WithoutTheBarrierGoesOnWithWhatItHasAndSaysSo) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "channel closed" : "deadline passed");
        auto [sender, events] = make_channel<Event>();
        sender.send(Event{Event::Gone{4}});
        if (closed) {
            // Moving the sender into a local destroys it at the closing brace, which closes the
            // channel while window 4's event is still queued.
            const auto gone = std::move(sender);
        }
        const testing::LogCapture log("pallwick_app::mac::daemon");
        const auto listed = list_open_windows(events, mac::daemon::Clock::now());
        EXPECT_EQ(ids_of(listed), std::vector<mac::ax::WindowId>{4});
        EXPECT_EQ(log.lines(), std::vector<std::string>{too_long});
    }
}

class Startup : public ::testing::Test {
  protected:
    // The order of these members matters: data, config and env are built from dir. NO_COLOR keeps
    // colour codes out of the text that the tests search.
    testing::TempDir dir{"pallwick-start"};
    fs::path data = dir.path() / "data";
    fs::path config = dir.path() / "pallwick.toml";
    testing::Env env{{"HOME", (dir.path() / "home").string()},
                     {"PALLWICK_DATA", data.string()},
                     {"PALLWICK_CONFIG", config.string()},
                     {"NO_COLOR", "1"},
                     {"DISPLAY", std::nullopt}};

    // `pallwickd ARGS...`, or `pallwick run` when `daemon` is false.
    testing::Run start(bool daemon, const std::vector<std::string>& args = {}) {
        // The arguments reach pallwickd alone; `pallwick run` gets just its own subcommand.
        if (daemon) return testing::run_captured(testing::built("programs/pallwickd"), args, env);
        return testing::run_captured(testing::built("programs/pallwick"), {"run"}, env);
    }
    // The log as the run left it: the terminal's for `pallwick run`, else the day's file.
    std::string log_of(bool daemon, const testing::Run& run) {
        if (!daemon) return run.err;
        std::string text;
        // Joins whatever files the folder holds, so the log of earlier starts in the same test is
        // included. A missing folder throws and fails the test.
        for (const auto& entry : fs::directory_iterator(data / "logs"))
            text += testing::read_file(entry.path());
        return text;
    }
    // Top-level names only: the log folder counts as one entry however many files are in it.
    std::set<std::string> data_files() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(data))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(Startup, ASecondOneExitsTwoTouchingNothing) {
    // The test process itself plays the first window manager by holding the lock while the
    // programs run.
    const auto held = mac::paths::FileLock::acquire(data / "pallwick.lock", false);
    ASSERT_TRUE(held && *held);
    struct Case {
        bool daemon;
        std::vector<std::string> args;
        int code;
    };
    // pallwickd ignores its arguments; `pallwick run` exits 1 for any failure.
    const Case cases[] = {{true, {}, 2}, {true, {"--help", "run"}, 2}, {false, {}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daemon ? "pallwickd" : "pallwick run");
        const auto run = start(c.daemon, c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(log_of(c.daemon, run).find("pallwick is already running"), std::string::npos)
            << log_of(c.daemon, run);
        // Apart from its log the second one leaves nothing behind: no layout, no parked list and
        // no socket file.
        EXPECT_EQ(data_files(), (std::set<std::string>{"logs", "pallwick.lock"}));
    }
}

TEST_F(Startup, AConfigurationWithProblemsExitsOneNamingThem) {
    const std::string problems = "[general]\nmouse_follows_focus = 3\n[[rule]]\nfloat = \"yes\"\n";
    // The expected wording comes from the parser itself, so rewording a problem does not break
    // this test. The ASSERT makes sure the text is refused at all.
    const auto expected = config::Config::parse(problems);
    ASSERT_FALSE(expected);
    struct Case {
        std::string text;
        std::string message;
    };
    // The second text needs its length, 10, because it holds a zero byte at which a plain string
    // literal would be cut short. Its 0xff byte never occurs in valid UTF-8.
    const Case cases[] = {
        {problems, config.string() + " has problems:\n" + expected.error().to_string()},
        {std::string("\x89PNG\r\n\x1a\n\0\xff", 10),
         "couldn't read " + config.string() + ": the file is not valid UTF-8"},
    };
    for (const bool daemon : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            testing::write_file(config, c.text);
            const auto run = start(daemon);
            EXPECT_EQ(run.code, 1);
            EXPECT_NE(log_of(daemon, run).find("not starting: " + c.message), std::string::npos)
                << log_of(daemon, run);
            // The lock went with the process.
            const auto lock = mac::paths::FileLock::acquire(data / "pallwick.lock", false);
            // Taking the lock proves that the finished program let it go. It is released again at
            // the end of the round; still held, it would stop the next start before the
            // configuration is read.
            EXPECT_TRUE(lock && *lock);
        }
    }
}

} // namespace
} // namespace pallwick
