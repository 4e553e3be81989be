/*
 * Tests how commands from the bar reach the daemon and how failures come back to the user as
 * notices. The fixture points `PALLWICK_DATA` at a temporary directory and empties the bar inbox
 * before each test. One test puts a fake daemon on a socket in that directory and checks the
 * notice that `send_now` returns directly. The others run without a daemon and read what was
 * posted to the inbox through `next_notice`.
 */
#include "app/bar/commands.hpp"
#include "tests/support/bar/bar_inbox.hpp"
#include "tests/support/client/fake_daemon.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/temp_files.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace pallwick;
namespace pt = pallwick::testing;
using mac::bar::BarMessage;

namespace {

class BarCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("PALLWICK_DATA", dir_.path().string());
        // A message left over from an earlier test would otherwise be read as this test's first
        // notice.
        pt::drain_bar_inbox();
    }

    // The next notice posted: its text, or none when it clears the notice.
    std::optional<std::string> next_notice() {
        auto message = pt::next_bar_message();
        if (!message) {
            ADD_FAILURE() << "no notice arrived";
            // Not `std::nullopt`, which here means a notice that clears: a test expecting a clear
            // would then see a match although nothing had arrived.
            return "(nothing)";
        }
        return std::get<BarMessage::Notice>(message->value).text;
    }

    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir_.path() / name;
        pt::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    pt::TempDir dir_{"bar-commands"};
    pt::EnvGuard env_;
};

const std::string not_running = "pallwick isn't running (start it with `pallwick start`)";

} // namespace

TEST_F(BarCommands, SentInOrderUntilTheFirstFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::map<std::string, std::string> replies; // absent: closed without a reply
        std::optional<std::string> notice;
        std::vector<std::string> sent;
    };
    // The expected `sent` list shows where sending stops: after `focus-monitor 1` is refused,
    // `workspace 2` must not reach the daemon. Only `quit` may be closed without a reply and still
    // count as success.
    const std::string ok = pt::ok_reply();
    const Case cases[] = {
        {"all answered",
         {"focus-monitor 1", "workspace 2"},
         {{"focus-monitor 1", ok}, {"workspace 2", ok}},
         std::nullopt,
         {"focus-monitor 1", "workspace 2"}},
        {"refused with a text",
         {"focus-monitor 1", "workspace 2"},
         {{"focus-monitor 1", "{\"v\":1,\"ok\":false,\"error\":\"no monitor 1\"}\n"}},
         "`focus-monitor 1`: no monitor 1",
         {"focus-monitor 1"}},
        {"refused without a text",
         {"toggle-pause"},
         {{"toggle-pause", "{\"v\":1,\"ok\":false}\n"}},
         "`toggle-pause`: it failed",
         {"toggle-pause"}},
        {"quit closed without a reply", {"quit"}, {}, std::nullopt, {"quit"}},
        {"another command closed without a reply",
         {"shortcuts"},
         {},
         "`shortcuts`: pallwick sent something unexpected: ",
         {"shortcuts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so `commands()` holds only what this case sent. A command with
        // no entry in `replies` gets an empty string, which stands for closing without a reply.
        pt::FakeDaemon daemon(dir_.path() / "pallwick.sock", [&](const std::string& command) {
            const auto found = c.replies.find(command);
            return found == c.replies.end() ? std::string() : found->second;
        });
        const auto notice = mac::bar::send_now(c.commands);
        // An expected text ending in ": " is compared as a prefix only, leaving the detail after
        // it open; the `shortcuts` case relies on this.
        if (c.notice && !c.notice->ends_with(": "))
            EXPECT_EQ(notice, c.notice);
        else if (c.notice)
            EXPECT_TRUE(notice && notice->starts_with(*c.notice)) << *notice;
        else
            EXPECT_EQ(notice, std::nullopt);
        EXPECT_EQ(daemon.commands(), c.sent);
    }
}

TEST_F(BarCommands, NoticesFromTheCommandThread) {
    pt::LogCapture log("pallwick_app::mac::bar::commands");
    // No daemon is listening here, so the first command fails and `workspace 1` must add no log
    // line of its own.
    mac::bar::send({"focus-monitor 0", "workspace 1"});
    EXPECT_EQ(next_notice(), "`focus-monitor 0`: " + not_running);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning `focus-monitor 0`: " + not_running});

    // A quit that finds nobody is no failure, and clears what an earlier one left.
    mac::bar::send({"quit"});
    EXPECT_EQ(next_notice(), std::nullopt);
}

TEST_F(BarCommands, ChildProgramsReportHowTheyEnded) {
    struct Case {
        const char* name;
        std::string body; // empty: no program there
        std::optional<std::string> notice;
    };
    // `kill -TERM $$` makes the shell end itself by signal 15 instead of exiting with a status.
    // The success script exits 0 only if its first argument is `settings`, so it also checks that
    // the argument is passed on.
    const Case cases[] = {
        {"exit 1", "exit 1",
         "`pallwick settings` didn't work (exit status 1); run it in a terminal to see why"},
        {"a signal", "kill -TERM $$",
         "`pallwick settings` didn't work (signal 15 (Terminated)); run it in a terminal to see "
         "why"},
        {"success clears", "test \"$1\" = settings", std::nullopt},
        {"missing", "",
         "couldn't run `pallwick settings` (" + (dir_.path() / "missing").string() +
             "): No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For an empty body nothing is written at the path, so starting the program fails with "No
        // such file or directory".
        const auto program = c.body.empty() ? dir_.path() / "missing" : script(c.name, c.body);
        mac::bar::run_program(program, "settings");
        EXPECT_EQ(next_notice(), c.notice);
    }
}

TEST_F(BarCommands, NoticeIsLoggedAndPosted) {
    pt::LogCapture log("pallwick_app::mac::bar::commands");
    mac::bar::notice("something to see");
    EXPECT_EQ(next_notice(), "something to see");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning something to see"});
}
