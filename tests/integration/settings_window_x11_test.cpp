// `pallwick settings` as a user runs it, on an X display with no window manager: the window,
// a click that saves at once, one window per data folder, and the failures that end it.
#include "app/client/process.hpp"
#include "generated/test_settings.hpp"
#include "platform/x11_screenshot.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace pallwick {
namespace {

namespace fs = std::filesystem;
using testing::built;
using testing::run_captured;

// xdotool's output; its --sync searches wait for the window.
std::string xdotool(const std::vector<std::string>& args) {
    return run_captured("/usr/bin/xdotool", args, {}, std::chrono::seconds(20)).out;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Where the controls sit in the 940×740 window (from the tab switch at the top and the
// readouts row at the bottom of the Layouts tab).
struct Point {
    int x, y;
};
constexpr Point tabs[] = {{334, 55}, {400, 55}, {458, 55}, {508, 55}, {586, 55}};
constexpr Point cpu_check = {126, 608};

struct SettingsWindow : ::testing::Test {
    testing::TempDir dir{"pallwick-settings-x11"};
    fs::path config = dir.path() / "pallwick.toml";
    testing::Env env{{"HOME", (dir.path() / "home").string()},
                     {"PALLWICK_DATA", (dir.path() / "data").string()},
                     {"PALLWICK_CONFIG", config.string()}};

    process::Child start(const testing::Env& with) {
        process::Options options;
        for (const auto& [name, value] : with)
            if (value) options.set.emplace_back(name, *value);
        options.out = options.err = process::Stream::null();
        auto child = process::spawn(built("programs/pallwick").string(), {"settings"}, options);
        EXPECT_TRUE(child) << child.error();
        return std::move(*child);
    }
    void click(const std::string& window, Point at) {
        xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y),
                 "click", "1"});
    }
};

// Blocks until a file is renamed into `folder` or written there.
bool wait_for_write(const fs::path& folder, std::chrono::milliseconds limit,
                    const std::function<void()>& action) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    action();
    pollfd ready{fd, POLLIN, 0};
    const bool written = ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return written;
}

TEST_F(SettingsWindow, OpensClicksAndSavesAReadout) {
    testing::write_file(config, "");
    auto window_process = start(env);
    const auto window = first_line(xdotool({"search", "--sync", "--name", "^pallwick Settings$"}));
    ASSERT_FALSE(window.empty());
    const auto geometry = xdotool({"getwindowgeometry", "--shell", window});
    EXPECT_NE(geometry.find("WIDTH=940\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=740\n"), std::string::npos) << geometry;

    EXPECT_TRUE(
        wait_for_write(dir.path(), std::chrono::seconds(10), [&] { click(window, cpu_check); }));
    EXPECT_NE(testing::read_file(config).find("show_cpu = true"), std::string::npos);

    // A picture of each tab, for whoever looks at the build tree.
    const fs::path shots = fs::path(PALLWICK_BUILD_DIR) / "settings-window";
    fs::create_directories(shots);
    for (std::size_t i = 0; i < std::size(tabs); ++i) {
        click(window, tabs[i]);
        xdotool({"sync"});
        const auto saved = platform::screenshot::save_png(shots / fmt::format("tab-{}.png", i + 1));
        EXPECT_TRUE(saved) << saved.error();
    }

    // A second start for the same data folder hands over: silent, exit 0, and the minimised
    // window comes back.
    xdotool({"windowminimize", "--sync", window});
    const auto second = run_captured(built("programs/pallwick"), {"settings"}, env);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_EQ(
        first_line(xdotool({"search", "--sync", "--onlyvisible", "--name", "^pallwick Settings$"})),
        window);

    // Another data folder opens a window of its own.
    auto other_env = env;
    other_env["PALLWICK_DATA"] = (dir.path() / "other-data").string();
    auto other = start(other_env);
    const auto other_window =
        first_line(xdotool({"search", "--all", "--sync", "--pid", std::to_string(other.pid()),
                            "--name", "^pallwick Settings$"}));
    EXPECT_FALSE(other_window.empty());
    EXPECT_NE(other_window, window);
    (void)other.kill(SIGTERM);
    (void)window_process.kill(SIGTERM);
}

TEST_F(SettingsWindow, ABrokenConfigurationShowsAnAlertAndExits1) {
    testing::write_file(config, "[general]\nno_such_key = 1\n");
    process::Options options;
    for (const auto& [name, value] : env)
        if (value) options.set.emplace_back(name, *value);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    options.err = process::Stream::from(pipe_fds[1]);
    options.out = process::Stream::null();
    auto child = process::spawn(built("programs/pallwick").string(), {"settings"}, options);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(child);
    const auto alert = first_line(xdotool({"search", "--sync", "--name", "^pallwick Settings$"}));
    ASSERT_FALSE(alert.empty());
    xdotool({"windowfocus", "--sync", alert});
    xdotool({"key", "Return"});
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 1);
    std::string err(4096, '\0');
    err.resize(std::max<ssize_t>(::read(pipe_fds[0], err.data(), err.size()), 0));
    ::close(pipe_fds[0]);
    EXPECT_TRUE(err.starts_with("Fix ")) << err;
}

TEST_F(SettingsWindow, NoDisplayIsAClearMessage) {
    auto without = env;
    without["DISPLAY"] = std::nullopt;
    const auto run = run_captured(built("programs/pallwick"), {"settings"}, without);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "pallwick settings can't open a window: no display is set (DISPLAY is empty)\n");
}

} // namespace
} // namespace pallwick
