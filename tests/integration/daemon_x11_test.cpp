// The window manager end to end, as `pallwick run` runs it on a dummy-driver X server with two
// displays and test-client windows. Each test waits on what the window manager logs or answers,
// or on file events.
#include "tests/support/x11/panel_watch.hpp"
#include "tests/support/x11/window_manager_rig.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowManager : public testing::WindowManagerSuite {
  protected:
    void SetUp() override {
        WindowManagerSuite::SetUp();
        env.set("NO_COLOR", "1");
    }

    // `pallwick run` with `variables` ("NAME=value") set, in the working folder `folder`, its
    // log read line by line from standard output; the test stops it.
    testing::Spawned run(const std::vector<std::string>& variables = {},
                         const fs::path& folder = ".") {
        std::vector<std::string> command{
            "/bin/sh", "-c", "cd \"$1\" && shift && exec env \"$@\" 2>&1", "sh", folder.string()};
        command.insert(command.end(), variables.begin(), variables.end());
        command.insert(command.end(), {program.string(), "run"});
        auto spawned = testing::Spawned::start(command);
        if (!spawned) throw std::runtime_error(spawned.error());
        return std::move(*spawned);
    }
    // Reads the log until a line holds `text`; the lines read are kept for messages.
    bool logged(testing::Spawned& wm, std::string_view text,
                std::chrono::milliseconds limit = 10s) {
        bool seen = false;
        return testing::until([&] { return seen; },
                              [&](std::chrono::milliseconds left) {
                                  const auto line = wm.read_line(left);
                                  if (!line) return false;
                                  log += *line + "\n";
                                  seen = line->find(text) != std::string::npos;
                                  return true;
                              },
                              limit);
    }

    std::string log;
};

TEST_F(WindowManager, StartsWithTheDefaultWithoutAFileAndStopsInOrderOnSigterm) {
    auto client = testing::XTestClient::start({"--title", "alpha"});
    ASSERT_TRUE(client) << client.error();
    auto wm = run();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    EXPECT_NE(log.find(fmt::format("starting, config {}", config.string())), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(data / "pallwick.sock"));

    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    ASSERT_TRUE(logged(wm, "pallwick stopped")) << log;
    EXPECT_EQ(wm.wait(5s), 0);
}

TEST_F(WindowManager, ASecondOneExitsTwoWhileTheFirstRuns) {
    auto wm = run();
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

// Without a display to reach, the session's standard error says why, not only the log.
TEST_F(WindowManager, NoDisplayStopsItWithTheReasonOnStandardError) {
    for (const std::optional<std::string>& display : {std::optional<std::string>(), {""}}) {
        SCOPED_TRACE(display.value_or("unset"));
        const auto run = testing::run_captured(testing::built("programs/pallwickd"), {"--session"},
                                               {{"DISPLAY", display}});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "the accessibility thread didn't start: couldn't open the X display "
                           "(DISPLAY is not set)\n");
    }
}

TEST_F(WindowManager, AFreshHomeGetsItsDataAndLogsInTheXdgFolders) {
    const auto home = dir.path() / "fresh";
    env.set("HOME", home.string());
    for (const char* name : {"PALLWICK_DATA", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.set(name, std::nullopt);
    auto wm = run();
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
    auto wm = run();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    testing::FolderWatch made(dir.path());
    ASSERT_EQ(testing::run_program({"xdotool", "key", "alt+Return"}), 0);
    EXPECT_TRUE(fs::exists(mark) || made.written(mark.filename())) << "no terminal started";
    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    EXPECT_EQ(wm.wait(5s), 0);
}

// A layout kept behind links to a FIFO and a device: neither is replaced, each refusal is
// logged once, and the window manager runs on.
TEST_F(WindowManager, StoresLinkedToAFifoOrADeviceLeaveThemAsTheyAre) {
    fs::create_directories(data);
    const auto fifo = dir.path() / "fifo";
    const auto device = dir.path() / "device";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    fs::create_symlink(fifo, data / "layout.json");
    fs::create_symlink(device, data / "parked.json");
    auto client = testing::XTestClient::start({"--title", "alpha"});
    ASSERT_TRUE(client) << client.error();
    auto wm = run();
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    const auto refused = [&](const char* name) {
        const auto file = (data / name).string();
        return fmt::format("couldn't save {}: couldn't write {}: it is not a regular file", file,
                           file);
    };
    for (const char* name : {"layout.json", "parked.json"}) {
        if (log.find(refused(name)) == std::string::npos) {
            ASSERT_TRUE(logged(wm, refused(name))) << log;
        }
    }
    EXPECT_EQ(pallwick({"ping"}).code, 0);

    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    ASSERT_TRUE(logged(wm, "pallwick stopped")) << log;
    EXPECT_EQ(wm.wait(5s), 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file(device));
    for (const char* name : {"layout.json", "parked.json"}) {
        EXPECT_TRUE(fs::is_symlink(data / name));
        const auto first = log.find(refused(name));
        EXPECT_EQ(log.find(refused(name), first + 1), std::string::npos) << "logged once";
    }
}

// What its writers killed mid-write left goes at the next start, unless it may still be
// written; a user's file goes never, whatever its name and whatever the data folder is, even
// the working folder (an empty PALLWICK_DATA).
TEST_F(WindowManager, OnlyItsOwnStaleTemporariesAreRemovedAtStart) {
    const auto home = dir.path() / "home";
    const auto make = [](const fs::path& file, std::string_view text, bool old) {
        testing::write_file(file, std::string(text));
        if (old) fs::last_write_time(file, fs::file_time_type::clock::now() - 2min);
        return file;
    };
    for (const bool in_working_folder : {false, true}) {
        SCOPED_TRACE(in_working_folder ? "PALLWICK_DATA=\"\"" : "a data folder");
        const auto folder = in_working_folder ? home : data;
        fs::create_directories(folder);
        const std::vector<fs::path> stale{
            make(folder / "layout.json.tmp.pallwick-aB3dE6gH", "half", true),
            make(dir.path() / "pallwick.toml.tmp.pallwick-q1W2e3R4", "half", true),
        };
        const std::vector<fs::path> kept{
            make(folder / "parked.json.tmp.pallwick-Zz09yY8x", "mine", false), // may be written
            make(folder / "notes.tmp.20240101", "mine", true),
            make(folder / "backup.json.tmp.Version2", "mine", true),
            make(folder / "layout.json.tmp.aB3dE6gH", "mine", true),
            make(folder / "notes.txt.tmp.pallwick-aB3dE6gH", "mine", true), // no file of ours
            make(dir.path() / "other.toml.tmp.pallwick-q1W2e3R4", "mine", true),
        };

        log.clear();
        auto wm = in_working_folder ? run({"PALLWICK_DATA="}, home) : run();
        ASSERT_TRUE(logged(wm, "managing ")) << log;
        for (const auto& file : stale)
            EXPECT_FALSE(fs::exists(file)) << file;
        for (const auto& file : kept)
            EXPECT_EQ(testing::read_file(file), "mine") << file;
        ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
        EXPECT_EQ(wm.wait(5s), 0) << log;
    }
}

// The catalogue's discovery and the window listing start no thread of their own, so a process
// at its limit of threads still finds its entries and manages its windows.
TEST_F(WindowManager, TheCatalogueAndTheWindowListNeedNoThreadsOfTheirOwn) {
    env.set("XDG_DATA_HOME", (dir.path() / "share").string());
    fs::create_directories(dir.path() / "share/applications");
    testing::write_file(dir.path() / "share/applications/org.example.Probe.desktop",
                        "[Desktop Entry]\nType=Application\nName=Probe\nExec=true\n");
    auto client = testing::XTestClient::start({"--title", "alpha"});
    ASSERT_TRUE(client) << client.error();
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    auto wm = run({
        "LD_PRELOAD=" + testing::built("tests/no_threads_from.so").string(),
        // The library comes before the sanitizer's runtime, which then has to allow it.
        fmt::format("ASAN_OPTIONS={}{}verify_asan_link_order=0", sanitizer ? sanitizer : "",
                    sanitizer ? ":" : ""),
        "PALLWICK_TEST_NO_THREADS_FROM=app-catalog,accessibility",
    });
    ASSERT_TRUE(logged(wm, "managing ")) << log;
    std::string apps;
    EXPECT_TRUE(testing::until(
        [&] { return (apps = pallwick({"apps"}).out).find("Probe") != std::string::npos; },
        [](auto) { return true; }))
        << apps;
    const auto state = pallwick({"state"});
    EXPECT_EQ(state.code, 0) << state.err;
    EXPECT_NE(state.out.find("\"problems\": []"), std::string::npos) << state.out;
    ASSERT_EQ(::kill(wm.pid(), SIGTERM), 0);
    EXPECT_EQ(wm.wait(5s), 0) << log;
}

} // namespace
} // namespace pallwick
