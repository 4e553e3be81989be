#include "app/bar/subscribe.hpp"
#include "tests/support/bar/bar_inbox.hpp"
#include "tests/support/client/fake_daemon.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/temp_files.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace pallwick;
namespace pt = pallwick::testing;
using mac::bar::BarMessage;

namespace {

// The stream's format is one serialized state per line, and the line feed ends it.
std::string state_line(const std::string& workspace) {
    StateView state;
    state.monitors.emplace_back().workspaces.emplace_back().name = workspace;
    return write_state_view(state) + "\n";
}

// What arrived, in order: a workspace name per state, "-" for an absent one, "stop".
std::vector<std::string> until_stop() {
    std::vector<std::string> seen;
    // Ends at the stop message or when the inbox yields nothing more, so a loop that posted no
    // stop shows up as a list without "stop" at its end.
    while (auto message = pt::next_bar_message()) {
        if (std::holds_alternative<BarMessage::Stop>(message->value)) {
            seen.push_back("stop");
            break;
        }
        const auto& state = std::get<BarMessage::State>(message->value).state;
        seen.push_back(state ? state->monitors.at(0).workspaces.at(0).name : "-");
    }
    return seen;
}

class BarSubscribe : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("PALLWICK_DATA", data_.path().string());
        // Messages left by an earlier test would otherwise come first in this one's list.
        pt::drain_bar_inbox();
    }

    // The loop with a parent that is gone after `attempts` attempts; waits for its end.
    void run_loop(int attempts) {
        // Atomic, as the loop's thread advances it. For 3 attempts the calls count 0, 1, 2 and
        // answer 4242, then the fourth answers 4343, which the loop takes as its parent being
        // gone.
        std::atomic<int> asked = 0;
        mac::bar::Retrying retrying{
            .parent_id = [&] { return asked++ <= attempts - 1 ? 4242 : 4343; },
            .pause = std::chrono::milliseconds(10)};
        std::thread loop([&] { mac::bar::subscribe_forever(retrying); });
        loop.join();
    }

    std::filesystem::path socket() const { return data_.path() / "pallwick.sock"; }

    pt::TempDir data_{"bar-subscribe"};
    pt::EnvGuard env_;
    pt::LogCapture log_{"pallwick_app::mac::bar::subscribe"};
};

const std::string not_running =
    "info lost pallwick (pallwick isn't running (start it with `pallwick start`)); retrying "
    "every second";
const std::string gone = "info the pallwick that started this bar is gone; stopping";

} // namespace

TEST_F(BarSubscribe, DownAtStartLogsOnceAndPostsAnAbsentStateEachAttempt) {
    run_loop(3);
    // The absent state is posted at each of the three failures, but the log tells of the loss
    // once, until a connection has been made again.
    EXPECT_EQ(until_stop(), (std::vector<std::string>{"-", "-", "-", "stop"}));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{not_running, gone}));
}

TEST_F(BarSubscribe, ReconnectionIsAnnouncedAndLossLoggedOnce) {
    // Created inside the callback on the loop's thread and read here after join(), so the two
    // threads don't use it at the same time.
    std::optional<pt::FakeDaemon> daemon;
    std::atomic<int> asked = 0;
    // Down for the first attempt; up, with a stream it then closes, for the next two.
    mac::bar::Retrying retrying{.parent_id =
                                    [&] {
                                        // Taken once per call, so both tests below see the same
                                        // number. Call 0 comes before the first attempt, call 1
                                        // starts the daemon after that attempt failed, and call 3
                                        // ends the loop.
                                        const int n = asked++;
                                        if (n == 1)
                                            daemon.emplace(socket(), [](const std::string&) {
                                                return state_line("one") + state_line("two");
                                            });
                                        return n <= 2 ? 4242 : 4343;
                                    },
                                .pause = std::chrono::milliseconds(10)};
    std::thread loop([&] { mac::bar::subscribe_forever(retrying); });
    loop.join();
    // The first "-" is the failed attempt; each connection then gives both states and a "-" when
    // the daemon closes it.
    EXPECT_EQ(until_stop(),
              (std::vector<std::string>{"-", "one", "two", "-", "one", "two", "-", "stop"}));
    EXPECT_EQ(daemon->commands(), (std::vector<std::string>{"subscribe", "subscribe"}));
    const std::string closed =
        "info lost pallwick (it closed the connection); retrying every second";
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{not_running, "info connected to pallwick", closed,
                                        "info connected to pallwick", closed, gone}));
}

TEST_F(BarSubscribe, BadLinesAreSkippedOrEndTheConnection) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> seen;
        std::vector<std::string> log;
    };
    const std::string unreadable = "warning pallwick sent a state this bar can't read: ";
    // A line that can't be parsed, even an empty one, is logged and passed over, and the states
    // after it still arrive. Bytes that aren't UTF-8 end the connection instead, so "never" isn't
    // seen. A carriage return before the line feed does no harm, and an unfinished last line is
    // still read when the stream ends.
    const Case cases[] = {
        {"malformed and empty lines",
         state_line("a") + "{\"paused\":\n" + "\n" + state_line("b"),
         {"a", "b", "-", "stop"},
         {unreadable, unreadable, "info lost pallwick (it closed the connection)"}},
        {"a carriage return before the line feed",
         state_line("a").insert(state_line("a").size() - 1, "\r"),
         {"a", "-", "stop"},
         {"info lost pallwick (it closed the connection)"}},
        {"a 10 MB line",
         std::string(10 << 20, 'x') + "\n" + state_line("c"),
         {"c", "-", "stop"},
         {unreadable, "info lost pallwick (it closed the connection)"}},
        {"invalid UTF-8",
         state_line("a") + "\xff\xfe\n" + state_line("never"),
         {"a", "-", "stop"},
         {"info lost pallwick (talking to pallwick failed: a state line is not UTF-8)"}},
        {"a last line without a line feed",
         state_line("a") + "{\"paused\"",
         {"a", "-", "stop"},
         {unreadable, "info lost pallwick (it closed the connection)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case, so its line count starts from zero; log_ lives as long as the
        // whole test.
        pt::LogCapture log("pallwick_app::mac::bar::subscribe");
        pt::FakeDaemon daemon(socket(), [&](const std::string&) { return c.stream; });
        run_loop(1);
        EXPECT_EQ(until_stop(), c.seen);
        const auto lines = log.lines();
        // The extra line is the loop's last one, about the parent being gone, checked after the
        // others.
        ASSERT_EQ(lines.size(), c.log.size() + 1);
        // Beginnings are compared because the rest, such as what exactly couldn't be read, is not
        // part of what these cases pin down.
        for (std::size_t i = 0; i < c.log.size(); ++i)
            EXPECT_TRUE(lines[i].starts_with(c.log[i])) << lines[i];
        EXPECT_EQ(lines.back(), gone);
    }
}
