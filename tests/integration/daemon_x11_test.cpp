// The window manager end to end, as `pallwick run` runs it on a dummy-driver X server with two
// displays and test-client windows. Each test waits on what the window manager logs or answers.
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/x11/x_server_suite.hpp"

#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowManager : public testing::DummyXServerSuite {
  protected:
    void SetUp() override {
        DummyXServerSuite::SetUp();
        env.set("HOME", (dir.path() / "home").string());
        env.set("PALLWICK_DATA", data.string());
        env.set("PALLWICK_CONFIG", config.string());
        env.set("NO_COLOR", "1");
    }

    // `pallwick run`, its log read line by line from standard output.
    testing::Spawned start() {
        auto spawned = testing::Spawned::start({"/bin/sh", "-c", "exec \"$0\" run 2>&1",
                                                testing::built("programs/pallwick").string()});
        if (!spawned) throw std::runtime_error(spawned.error());
        return std::move(*spawned);
    }
    // Reads the log until a line holds `text`; the lines read are kept for messages.
    bool logged(testing::Spawned& wm, std::string_view text,
                std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const auto line = wm.read_line(left);
            if (!line) return false;
            log += *line + "\n";
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }

    testing::TempDir dir{"pallwick-wm"};
    fs::path data = dir.path() / "data";
    fs::path config = dir.path() / "pallwick.toml";
    testing::EnvGuard env;
    std::string log;
};

TEST_F(WindowManager, StartsWithTheDefaultWithoutAFileAndStopsInOrderOnSigterm) {
    auto client = testing::XTestClient::start({"--title", "alpha"});
    ASSERT_TRUE(client) << client.error();
    auto wm = start();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    EXPECT_NE(log.find(fmt::format("starting, config {}", config.string())), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(data / "pallwick.sock"));

    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    ASSERT_TRUE(logged(wm, "pallwick stopped")) << log;
    EXPECT_EQ(wm.wait(5s), 0);
}

TEST_F(WindowManager, ASecondOneExitsTwoWhileTheFirstRuns) {
    auto wm = start();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    const auto socket = data / "pallwick.sock";
    struct stat before {};
    ASSERT_EQ(::stat(socket.c_str(), &before), 0);

    const auto second = testing::run_captured(testing::built("programs/pallwickd"), {});
    EXPECT_EQ(second.code, 2);
    struct stat after {};
    ASSERT_EQ(::stat(socket.c_str(), &after), 0) << "the first one's socket stays";
    EXPECT_EQ(after.st_ino, before.st_ino) << "and is not made anew";

    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    EXPECT_EQ(wm.wait(5s), 0);
}

} // namespace
} // namespace pallwick
