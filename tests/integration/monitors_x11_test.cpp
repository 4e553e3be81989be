// Runs against an X server of its own with several displays.
#include "app/services/monitors.hpp"
#include "tests/support/x11/x_client.hpp"
#include "tests/support/x11/x_server_suite.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

namespace monitors = pallwick::mac::monitors;
using pallwick::Rect;
using pallwick::testing::DummyXServerSuite;
using pallwick::testing::main_caught_up;
using pallwick::testing::notified_after;
using pallwick::testing::xrandr;

// Runs `monitors::enumerate` and `ScreenObserver` against a real X server whose layout is changed
// with xrandr between readings. Each reading is reduced by `seen` to a short list that is compared
// with the expected one, most often the two-display arrangement in `both`. The tests that change
// the layout also undo it, so the steps that put the displays back or delete a monitor belong to
// the test as much as its checks do.
class DummyMonitors : public DummyXServerSuite {};

// Holds only the fields the layout checks compare; name, work area and identity are checked
// separately. The stream operator lets a failed check print, for example, "DUMMY0 0,0 1280x1080
// primary".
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

// Keeps the order of the list, so comparing two results also checks the order in which monitors
// are reported.
std::vector<Seen> seen(const std::vector<pallwick::MonitorSpec>& list) {
    std::vector<Seen> out;
    for (const auto& m : list)
        out.push_back({m.key, m.rect, m.primary});
    return out;
}

// The displays touch: DUMMY1 starts at x 1280, where DUMMY0's width ends.
const std::vector<Seen> both{{"DUMMY0", {0, 0, 1280, 1080}, true},
                             {"DUMMY1", {1280, 0, 1280, 1080}, false}};

TEST_F(DummyMonitors, ReadsBothMonitorsWithFramesKeysAndIdentity) {
    const auto list = monitors::enumerate();
    EXPECT_EQ(seen(list), both);
    // Stops the test here on a wrong count, as the lines below index into the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "DUMMY0");
    EXPECT_EQ(list[0].work, list[0].rect) << "no work area is set without a window manager";
    ASSERT_FALSE(list[0].identity.empty());
    EXPECT_EQ(list[0].identity[0], "DUMMY0");
    EXPECT_FALSE(monitors::menu_bar_showing());
}

TEST_F(DummyMonitors, TurningOneOffAndOnNotifiesAndReadsTheNewArrangement) {
    int notices = 0;
    // The callback holds `notices` by reference, so the counter is declared first and outlives the
    // observer.
    auto observer = monitors::ScreenObserver::start([&] { ++notices; });
    ASSERT_TRUE(observer);
    const auto before = monitors::enumerate();

    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--off"}), 0);
    ASSERT_TRUE(notified_after(notices, 0));
    EXPECT_EQ(seen(monitors::enumerate()), (std::vector<Seen>{both[0]}));

    // Taken before the next change, so that notices already counted can't pass for the ones it
    // causes.
    const int off = notices;
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--mode",
                      "1280x1080", "--pos", "1280x0"}),
              0);
    ASSERT_TRUE(notified_after(notices, off));
    EXPECT_TRUE(monitors::same_monitors(monitors::enumerate(), before));

    const int on = notices;
    // xrandr can only switch an output to a mode already attached to it, so this comes before
    // `--mode`.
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
    // Read after the observer is gone and before the layout changes again, so any later rise would
    // come from a dropped observer.
    const int stopped = notices;
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--off"}), 0);
    ASSERT_TRUE(main_caught_up());
    EXPECT_EQ(notices, stopped) << "a dropped observer hears nothing";
    ASSERT_EQ(xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--mode",
                      "1280x1080", "--pos", "1280x0"}),
              0);
}

// A monitor set up by hand without an output has no display id: its key is its name.
TEST_F(DummyMonitors, AMonitorMadeByHandIsReadToo) {
    ASSERT_EQ(xrandr({"--setmonitor", "Easel", "640/169x540/143+0+540", "none"}), 0);
    const auto list = monitors::enumerate();
    // Deleted before any check, so a failed assertion can't leave the monitor behind.
    xrandr({"--delmonitor", "Easel"});
    std::vector<Seen> expected = both;
    expected.push_back({"Easel", {0, 540, 640, 540}, false});
    EXPECT_EQ(seen(list), expected);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].identity, (std::vector<std::string>{"Easel"}));
}

// A monitor made primary by hand is the main display, where coordinates start, though the
// system's primary output stays on another: one display is primary, the one at 0,0.
TEST_F(DummyMonitors, APrimaryMonitorMadeByHandIsTheMainDisplay) {
    // The star asks for a primary monitor; the geometry gives pixels/millimetres for each side,
    // then the offset, here 640x540 pixels at 640,0.
    ASSERT_EQ(xrandr({"--setmonitor", "*Right", "640/169x540/143+640+0", "none"}), 0);
    const auto list = monitors::enumerate();
    xrandr({"--delmonitor", "Right"});
    // Every x is 640 less than in X's own layout, as Right's corner becomes the origin: DUMMY0
    // goes from 0 to -640 and DUMMY1 from 1280 to 640.
    EXPECT_EQ(seen(list), (std::vector<Seen>{{"DUMMY0", {-640, 0, 1280, 1080}, false},
                                             {"Right", {0, 0, 640, 540}, true},
                                             {"DUMMY1", {640, 0, 1280, 1080}, false}}));
    EXPECT_EQ(seen(monitors::enumerate()), both) << "the output's display is main again";
}

} // namespace
