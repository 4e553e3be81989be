// The window manager end to end, as `pallwick run` runs it on a dummy-driver X server with two
// displays and test-client windows. Each test waits on what the window manager logs or answers.
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/x11/x_server_suite.hpp"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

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
    EXPECT_EQ(second.err, "pallwick is already running\n");
    struct stat after {};
    ASSERT_EQ(::stat(socket.c_str(), &after), 0) << "the first one's socket stays";
    EXPECT_EQ(after.st_ino, before.st_ino) << "and is not made anew";

    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    EXPECT_EQ(wm.wait(5s), 0);
}

// Started as a session starts it, it says why it stops where the session keeps it.
TEST_F(WindowManager, ABrokenConfigurationStopsItWithTheProblemsOnStandardError) {
    testing::write_file(config, "[layout]\ncolumns = 0\nouter_gap = -1\n");
    const auto run = testing::run_captured(testing::built("programs/pallwickd"), {});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.starts_with("not starting: " + config.string() + " has problems:\n- "))
        << run.err;
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 3) << "one line for each problem: " << run.err;
}

TEST_F(WindowManager, AFreshHomeGetsItsDataAndLogsInTheXdgFolders) {
    const auto home = dir.path() / "fresh";
    env.set("HOME", home.string());
    for (const char* name : {"PALLWICK_DATA", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.set(name, std::nullopt);
    auto wm = start();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    EXPECT_TRUE(fs::exists(home / ".local/share/pallwick/pallwick.sock"));
    const auto logs = home / ".local/state/pallwick/logs";
    ASSERT_TRUE(fs::is_directory(logs));
    EXPECT_TRUE(std::ranges::any_of(fs::directory_iterator(logs), [](const auto& file) {
        return file.path().filename().string().starts_with("pallwick.");
    }));
    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    EXPECT_EQ(wm.wait(5s), 0);
    EXPECT_FALSE(fs::exists(home / "Library"));
}

// alt+Return runs `exec open -na Terminal`: the shell finds our `open`, which starts the
// terminal the system names (here a stand-in that leaves a mark).
TEST_F(WindowManager, TheDefaultTerminalKeyOpensTheDesktopsTerminal) {
    const auto bin = dir.path() / "bin";
    const auto mark = dir.path() / "terminal-started";
    fs::create_directories(bin);
    testing::write_file(bin / "x-terminal-emulator",
                        fmt::format("#!/bin/sh\n: > '{}'\n", mark.string()));
    fs::permissions(bin / "x-terminal-emulator", fs::perms::owner_all);
    for (const char* folder : {"/usr/bin", "/bin"})
        ASSERT_FALSE(fs::exists(fs::path(folder) / "xdg-terminal-exec"))
            << "it would come before the stand-in";
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    env.set("TERMINAL", std::nullopt);
    auto wm = start();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    ASSERT_EQ(testing::run_program({"xdotool", "key", "alt+Return"}), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(mark)) << "no terminal started";
    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    EXPECT_EQ(wm.wait(5s), 0);
}

} // namespace
} // namespace pallwick
