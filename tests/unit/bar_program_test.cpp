// The bar program itself, run as a child with a data folder of its own and no window manager.
#include "app/client/paths.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pallwick;
namespace pt = pallwick::testing;
namespace fs = std::filesystem;

namespace {

class BarProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("PALLWICK_DATA", data_.path().string());
        env_.set("PALLWICK_CONFIG", (data_.path() / "pallwick.toml").string());
        env_.set("PALLWICK_LOG", "info");
    }

    // Everything the bar logged so far, all days together.
    std::string log_text() const {
        std::string text;
        std::error_code error;
        for (fs::directory_iterator it(data_.path() / "logs", error), end; !error && it != end;
             it.increment(error))
            text += pt::read_file(it->path());
        return text;
    }

    // Waits until the log holds `text`, which the bar writes as it reaches that point.
    bool wait_for_log(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log_text().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static pid_t start_bar() {
        const auto program = pt::built("programs/pallwick-bar").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        return failed == 0 ? pid : -1;
    }

    // The exit code, or -1 when it did not exit by itself.
    static int wait_exit(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pt::TempDir data_{"bar-program"};
    pt::EnvGuard env_;
};

} // namespace

TEST_F(BarProgram, SecondBarWaitsWarnsAndExitsZero) {
    auto held = mac::paths::FileLock::acquire(data_.path() / "pallwick-bar.lock", false);
    ASSERT_TRUE(held && *held);
    const auto run = pt::run_captured(pt::built("programs/pallwick-bar"), {});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(log_text().find("another pallwick-bar is already running; not starting a second one"),
              std::string::npos);
    EXPECT_EQ(log_text().find("bar started"), std::string::npos);
}

TEST_F(BarProgram, SigtermStopsTidilyAndABrokenConfigStartsTheDefault) {
    pt::write_file(data_.path() / "pallwick.toml", "[bar]\nheight = \"tall\"\n");
    const pid_t bar = start_bar();
    ASSERT_GT(bar, 0);
    ASSERT_TRUE(wait_for_log("bar started")) << log_text();
    ::kill(bar, SIGTERM);
    EXPECT_EQ(wait_exit(bar), 0);
    const auto log = log_text();
    EXPECT_NE(log.find("using the default bar: "), std::string::npos) << log;
    EXPECT_NE(log.find("lost pallwick (pallwick isn't running"), std::string::npos) << log;
    EXPECT_NE(log.find("bar stopped"), std::string::npos) << log;
}

TEST_F(BarProgram, StopsWhenThePallwickThatStartedItIsGone) {
    // The bar is orphaned on purpose; this process adopts it so it can see how it ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pids[2];
    int hold[2];
    ASSERT_EQ(::pipe(pids), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(pids[0]);
        ::close(hold[1]);
        const pid_t bar = start_bar();
        [[maybe_unused]] auto written = ::write(pids[1], &bar, sizeof bar);
        char byte;
        [[maybe_unused]] auto got = ::read(hold[0], &byte, 1); // until the test lets go
        ::_exit(0);
    }
    ::close(pids[1]);
    ::close(hold[0]);
    pid_t bar = -1;
    ASSERT_EQ(::read(pids[0], &bar, sizeof bar), static_cast<ssize_t>(sizeof bar));
    ::close(pids[0]);
    ASSERT_GT(bar, 0);
    // The loss line comes after the subscription thread has read its parent's id.
    EXPECT_TRUE(wait_for_log("lost pallwick")) << log_text();
    ::close(hold[1]);
    EXPECT_EQ(wait_exit(parent), 0);
    EXPECT_EQ(wait_exit(bar), 0);
    const auto log = log_text();
    EXPECT_NE(log.find("the pallwick that started this bar is gone; stopping"), std::string::npos)
        << log;
    EXPECT_NE(log.find("bar stopped"), std::string::npos) << log;
}
