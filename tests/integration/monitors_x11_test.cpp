// Runs against an X server of its own with the dummy video driver: unlike Xvfb it has several
// RandR outputs and reports their changes.
#include "app/mac/monitors.hpp"
#include "platform/glib_runloop.hpp"
#include "support/x_client.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace monitors = pallwick::mac::monitors;
using pallwick::Rect;
using pallwick::testing::Spawned;

constexpr const char* xorg = "/usr/lib/xorg/Xorg";

constexpr const char* config = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "AutoBindGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "mon0"
  Option "Monitor-DUMMY1" "mon1"
EndSection
Section "Monitor"
  Identifier "mon0"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "1280x1080" 115.00 1280 1368 1496 1712 1080 1083 1093 1120
  Option "PreferredMode" "1280x1080"
  Option "Position" "0 0"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "mon1"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "1280x1080" 115.00 1280 1368 1496 1712 1080 1083 1093 1120
  Option "PreferredMode" "1280x1080"
  Option "Position" "1280 0"
  Option "Enable" "true"
EndSection
Section "Monitor"
  Identifier "screen"
  HorizSync 5-1000
  VertRefresh 5-200
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "screen"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4800 2160
  EndSubSection
EndSection
)";

class DummyMonitors : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists(xorg)) {
            problem = std::string(xorg) + " is missing: scripts/setup installs xserver-xorg-core "
                                          "and xserver-xorg-video-dummy";
            return;
        }
        dir = fs::temp_directory_path() / ("pallwick-xorg-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "xorg.conf") << config;
        int n = 150;
        while (fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            ++n;
        // -displayfd 1 writes the display number to our pipe once the server is ready.
        auto started = Spawned::start(
            {xorg, ":" + std::to_string(n), "-config", (dir / "xorg.conf").string(), "-noreset",
             "-nolisten", "tcp", "-novtswitch", "-sharevts", "-logfile",
             (dir / "xorg.log").string(), "+extension", "RANDR", "-quiet", "-displayfd", "1"});
        if (!started) {
            problem = started.error();
            return;
        }
        server.emplace(std::move(*started));
        const auto number = server->read_line(20s);
        if (!number) {
            problem = "the dummy X server did not start; see " + (dir / "xorg.log").string();
            return;
        }
        // Before anything in this process opens the display.
        setenv("DISPLAY", (":" + *number).c_str(), 1);
    }

    static void TearDownTestSuite() {
        if (server) server->terminate(5s);
        server.reset();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    void SetUp() override {
        if (!problem.empty()) FAIL() << problem;
    }

    static int xrandr(std::vector<std::string> args) {
        args.insert(args.begin(), "xrandr");
        return pallwick::testing::run_program(args);
    }

    static inline std::optional<Spawned> server;
    static inline fs::path dir;
    static inline std::string problem;
};

struct Seen {
    std::string key;
    Rect rect;
    bool primary;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        return os << s.key << " " << s.rect.x << "," << s.rect.y << " " << s.rect.w << "x"
                  << s.rect.h << (s.primary ? " primary" : "");
    }
};

std::vector<Seen> seen(const std::vector<pallwick::MonitorSpec>& list) {
    std::vector<Seen> out;
    for (const auto& m : list)
        out.push_back({m.key, m.rect, m.primary});
    return out;
}

const std::vector<Seen> both{{"DUMMY0", {0, 0, 1280, 1080}, true},
                             {"DUMMY1", {1280, 0, 1280, 1080}, false}};

TEST_F(DummyMonitors, ReadsBothMonitorsWithFramesKeysAndIdentity) {
    const auto list = monitors::enumerate();
    EXPECT_EQ(seen(list), both);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "DUMMY0");
    EXPECT_EQ(list[0].work, list[0].rect) << "no work area is set without a window manager";
    ASSERT_FALSE(list[0].identity.empty());
    EXPECT_EQ(list[0].identity[0], "DUMMY0");
    EXPECT_FALSE(monitors::menu_bar_showing());
}

// Waits on the main run loop, which reads the main connection, for a change notice.
bool notified_after(int& notices, int before, std::chrono::milliseconds limit = 5s) {
    const auto loop = pallwick::platform::runloop::RunLoop::current();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (notices == before && std::chrono::steady_clock::now() < deadline)
        loop.run_once(50ms);
    loop.run_for(100ms); // the rest of the same change
    return notices > before;
}

TEST_F(DummyMonitors, TurningOneOffAndOnNotifiesAndReadsTheNewArrangement) {
    int notices = 0;
    auto observer = monitors::ScreenObserver::start([&] { ++notices; });
    ASSERT_TRUE(observer);
    const auto before = monitors::enumerate();

    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--off"}), 0);
    ASSERT_TRUE(notified_after(notices, 0));
    EXPECT_EQ(seen(monitors::enumerate()), (std::vector<Seen>{both[0]}));

    const int off = notices;
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--mode",
                      "1280x1080", "--pos", "1280x0"}),
              0);
    ASSERT_TRUE(notified_after(notices, off));
    EXPECT_TRUE(monitors::same_monitors(monitors::enumerate(), before));

    const int on = notices;
    ASSERT_EQ(xrandr({"--addmode", "DUMMY2", "1920x1080"}), 0);
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--pos", "1280x0",
                      "--output", "DUMMY2", "--mode", "1920x1080", "--pos", "2560x0"}),
              0);
    ASSERT_TRUE(notified_after(notices, on));
    auto three = both;
    three.push_back({"DUMMY2", {2560, 0, 1920, 1080}, false});
    EXPECT_EQ(seen(monitors::enumerate()), three);

    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--pos", "1280x0",
                      "--output", "DUMMY2", "--off"}),
              0);
    notified_after(notices, notices);
    observer.reset();
    const int stopped = notices;
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--off"}), 0);
    EXPECT_FALSE(notified_after(notices, stopped, 1s)) << "a dropped observer hears nothing";
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--mode",
                      "1280x1080", "--pos", "1280x0"}),
              0);
}

// A monitor set up by hand without an output has no display id: its key is its name.
TEST_F(DummyMonitors, AMonitorMadeByHandIsReadToo) {
    ASSERT_EQ(xrandr({"--setmonitor", "Easel", "640/169x540/143+0+540", "none"}), 0);
    const auto list = monitors::enumerate();
    xrandr({"--delmonitor", "Easel"});
    std::vector<Seen> expected = both;
    expected.push_back({"Easel", {0, 540, 640, 540}, false});
    EXPECT_EQ(seen(list), expected);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].identity, (std::vector<std::string>{"Easel"}));
}

} // namespace
