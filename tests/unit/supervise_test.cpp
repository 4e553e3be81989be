/*
 * Checks a supervisor that starts the bar found beside its own executable, restarts it when it
 * exits and gives up after five starts within a minute. Each check() looks at the child, starts
 * one if needed, and returns a problem text or nothing. The bars are real child processes running
 * small shell scripts, while time mostly comes from a clock the tests move, so a minute passes at
 * once. Stopping or destroying a supervisor must end its child and reap it.
 */
#include "app/client/paths.hpp"
#include "app/daemon/supervise.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/temp_files.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using pallwick::mac::paths::UniqueFd;
using pallwick::mac::supervise::Supervisor;
using pallwick::testing::EnvGuard;
using pallwick::testing::LogCapture;
using pallwick::testing::TempDir;

namespace {

const std::string give_up =
    "the bar exited 5 times within a minute, so it isn't restarted; see the pallwick-bar log";

// A folder standing in for the window manager's own, with a dummy bar beside it, and a
// clock the test moves by hand.
class SupervisorTest : public ::testing::Test {
  protected:
    // Clears the variable, since a value from the surrounding environment would keep every bar
    // from starting.
    SupervisorTest() { env_.set("PALLWICK_NO_BAR", std::nullopt); }

    // The script is run as a program, so it needs the execute permission as well as its "#!" line.
    void write_bar(const std::string& script) {
        pallwick::testing::write_file(bar_path(), "#!/bin/sh\n" + script + "\n");
        std::filesystem::permissions(bar_path(), std::filesystem::perms::owner_all);
    }
    std::filesystem::path bar_path() const { return dir_.path() / "pallwick-bar"; }

    // The functions refer to the fixture, so a supervisor must not outlive it. Sleeping just moves
    // now_ forward and returns at once. No pallwickd file is created, as only its folder is used
    // to find the bar.
    Supervisor::Seams seams() {
        return {
            .own_path = [this] { return dir_.path() / "pallwickd"; },
            .now = [this] { return now_; },
            .sleep = [this](Supervisor::Clock::duration span) { now_ += span; },
        };
    }

    TempDir dir_{"supervise"};
    EnvGuard env_;
    Supervisor::Clock::time_point now_{};
};

// Blocks until the child has ended, leaving it for its owner to reap.
void wait_exited(pid_t pid) {
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// Once a child has been reaped, waitpid fails with ECHILD. It returns 0 for a running child and
// the pid for one that has ended but wasn't collected, and both give false.
bool reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

} // namespace

TEST_F(SupervisorTest, NoBarWhenTheVariableIsSetEvenEmpty) {
    write_bar("exec sleep 100");
    // An empty value still counts as set: what matters is that the variable exists.
    env_.set("PALLWICK_NO_BAR", "");
    Supervisor supervisor(seams());
    EXPECT_EQ(supervisor.check(), std::nullopt);
    EXPECT_EQ(supervisor.pid(), std::nullopt);
}

TEST_F(SupervisorTest, ExitingBarIsRestartedUntilFiveStartsInAMinute) {
    // Checks this far apart; the sixth gives up unless the first start is over 60 s old.
    struct Case {
        Supervisor::Clock::duration step;
        bool gives_up;
    };
    // The first start is at 0 and the sixth check comes five steps later, at 5 s, 60 s or 62.5 s.
    // Exactly 60 s still counts as within the minute; at 62.5 s the first start has dropped out
    // and the bar is started again.
    for (const auto& c : {Case{1s, true}, Case{12s, true}, Case{12500ms, false}}) {
        SCOPED_TRACE(c.step.count());
        write_bar("exit 3");
        const LogCapture log("pallwick_app::mac::supervise");
        Supervisor supervisor(seams());
        for (int start = 1; start <= 5; ++start) {
            EXPECT_EQ(supervisor.check(), std::nullopt);
            ASSERT_TRUE(supervisor.pid());
            // The script must have ended before the next check, which would otherwise find it
            // running and start nothing.
            wait_exited(*supervisor.pid());
            now_ += c.step;
        }
        const auto sixth = supervisor.check();
        if (!c.gives_up) {
            EXPECT_EQ(sixth, std::nullopt);
            EXPECT_TRUE(supervisor.pid());
            continue;
        }
        EXPECT_EQ(sixth, give_up);
        EXPECT_EQ(supervisor.pid(), std::nullopt);
        EXPECT_EQ(supervisor.check(), give_up) << "the text stays among the problems";
        const auto lines = log.lines();
        // The check repeated after giving up returns the text again but logs nothing more.
        ASSERT_EQ(lines.size(), 6U);
        EXPECT_EQ(lines.front(), "warning the bar exited (exit status 3); restarting it");
        EXPECT_EQ(lines.back(), "error " + give_up);
    }
}

// No bar is written here, so each start fails. The clock stands still, so all five failures fall
// within one minute and the sixth check gives up.
TEST_F(SupervisorTest, MissingBarCountsAsAStart) {
    Supervisor supervisor(seams());
    const auto missing = "couldn't start " + bar_path().string() + ": No such file or directory";
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(supervisor.check(), missing);
    EXPECT_EQ(supervisor.check(), give_up);

    Supervisor lost({.own_path = [] { return std::unexpected("no such process"); },
                     .now = [] { return Supervisor::Clock::time_point{}; },
                     .sleep = [](auto) {}});
    EXPECT_EQ(lost.check(), "couldn't find the bar: no such process");
}

TEST_F(SupervisorTest, StopEndsTheBarAndDroppingStopsIt) {
    write_bar("exec sleep 100");
    pid_t dropped = 0;
    {
        Supervisor supervisor(seams());
        ASSERT_EQ(supervisor.check(), std::nullopt);
        // The pid is copied out because the supervisor is gone when the child is checked.
        dropped = *supervisor.pid();
    }
    EXPECT_TRUE(reaped(dropped));

    // A fresh supervisor after a give-up starts the bar again.
    Supervisor fresh(seams());
    EXPECT_EQ(fresh.check(), std::nullopt);
    const auto pid = *fresh.pid();
    fresh.stop();
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(fresh.pid(), std::nullopt);
}

TEST_F(SupervisorTest, BarIgnoringTermIsKilledAfterTheGraceTime) {
    const auto ready = dir_.path() / "ready";
    // The pipe tells the test when the script has set its trap. A SIGTERM sent earlier would
    // simply end the shell, and the grace time would never be used.
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    // Ignores SIGTERM, says so through the pipe, and waits to be killed.
    write_bar("trap '' TERM; echo up > " + ready.string() + "; exec sleep 100");
    // This test needs the real clock and sleep, as the child has to outlast the grace time in real
    // time. Only the path stays faked.
    auto real = seams();
    real.now = Supervisor::system_seams().now;
    real.sleep = Supervisor::system_seams().sleep;
    Supervisor supervisor(real);
    ASSERT_EQ(supervisor.check(), std::nullopt);
    const auto pid = *supervisor.pid();

    // Opened without blocking, so a bar that never starts can't hang the test here; the poll below
    // gives up after 20 seconds.
    const UniqueFd fifo(::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fifo);
    pollfd wait_for{.fd = fifo.get(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&wait_for, 1, 20'000), 1) << "the dummy bar never came up";

    const auto start = std::chrono::steady_clock::now();
    supervisor.stop();
    // Ending sooner would mean the child was killed before its grace time was over.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Supervisor::stop_grace);
    EXPECT_TRUE(reaped(pid));
}
