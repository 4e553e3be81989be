// Display changes on fakes: what is logged, what the model gets, and parked windows moved to
// the corners of the new arrangement.
#include "app/daemon/daemon.hpp"
#include "core/park.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using testing::LogCapture;
using Lines = std::vector<std::string>;

// The work area starts 30 below the display's top, so `rect` and `work` differ here; on the second
// display they are equal.
const MonitorSpec display_a{"A", "Left", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
const MonitorSpec display_b{"B",  "Right", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080},
                            false};

class Displays : public ::testing::Test {
  protected:
    DaemonRig rig;
    Daemon& d = *rig.daemon;
    LogCapture log{"pallwick_app::mac::daemon"};

    // The tests compare the whole log, and their expected lines include none for this first
    // arrangement.
    void SetUp() override { rig.set_displays({display_a, display_b}); }
};

TEST_F(Displays, TheLastDisplayUnpluggedAndBack) {
    rig.platform.displays = {};
    // An empty reading sets `no_monitors` and stops placement, but `placer.monitors` keeps the
    // last real arrangement. That is what the next reading is compared with, so the same two
    // displays coming back log nothing.
    d.refresh_monitors();
    EXPECT_EQ(log.lines(), Lines{"info monitors: none"});
    EXPECT_TRUE(d.model.no_monitors);
    EXPECT_FALSE(d.model.plan().active) << "nothing is placed";
    EXPECT_EQ(d.placer.monitors, (std::vector{display_a, display_b}))
        << "an empty reading is kept out";

    rig.platform.displays = {display_a, display_b};
    d.refresh_monitors();
    EXPECT_EQ(log.lines(), Lines{"info monitors: none"}) << "the same displays are no change";
    EXPECT_FALSE(d.model.no_monitors);
    ASSERT_EQ(d.model.monitors.size(), 2u);
    EXPECT_EQ(d.model.monitors[1].spec, display_b);
}

TEST_F(Displays, AResolutionChangeLogsOneLineForThreeReads) {
    MonitorSpec larger = display_a;
    larger.rect = {0, 0, 2560, 1440};
    larger.work = {0, 30, 2560, 1410};
    MonitorSpec moved = display_b;
    // The second display shifts from 1920 to 2560 to stay against the right edge of the wider
    // first one.
    moved.rect.x = moved.work.x = 2560;
    rig.platform.displays = {larger, moved};
    // Only the first read differs from the stored arrangement; the other two find it unchanged and
    // add no line.
    for (int i = 0; i < 3; ++i)
        d.refresh_monitors();
    EXPECT_EQ(log.lines(),
              Lines{"info monitors: Left 2560x1440 at 0,0; Right 1920x1080 at 2560,0"});
    EXPECT_EQ(d.placer.monitors, (std::vector{larger, moved}));
    EXPECT_EQ(d.model.monitors.at(0).spec, larger);
}

TEST_F(Displays, PlacementsAreForgottenButParkedWindowsMoveToTheNewCorner) {
    rig.manage(1, 0);
    rig.manage(2, 0);
    rig.describe(3, {100, 100, 640, 480});
    // Window 3 is put back in a place that isn't showing, so apply() parks it; the assertion below
    // makes sure of that before the test goes on.
    ASSERT_TRUE(d.model.put_back(3, 0, std::size_t{1}, false, {}));
    d.apply();
    ASSERT_EQ(rig.record(3).placement.applied.value().kind, Applied::Kind::Parked);
    // Window 2 is in mid-drag during the refresh, which is the one difference from window 1 that
    // lets its applied placement survive.
    d.drag.begin(2, std::nullopt);
    // Set by hand so that there is a settled frame and a retry for the refresh to clear.
    d.windows.record(1).placement.settled = {1, 1, 1, 1};
    d.windows.record(1).placement.retry = Retry{1, rig.platform.now()};
    // take() empties the recorded calls, so the later comparisons see only what each refresh sent.
    rig.ax->take();

    d.refresh_monitors();
    EXPECT_FALSE(rig.record(1).placement.applied.has_value())
        << "the tile is sent again by the next placement";
    EXPECT_TRUE(rig.record(2).placement.applied.has_value())
        << "the end of the drag reads its record";
    EXPECT_TRUE(
        rig.with([](const WindowRecord& r) { return r.placement.settled || r.placement.retry; })
            .empty());
    const std::vector<Rect> others{display_b.rect};
    // The corner is worked out from the display's full `rect`, not its work area, together with
    // the other displays and the window's width of 640.
    const auto spot = park::position(display_a.rect, others, 640);
    const Lines same{fmt::format("Move 3 {},{}", spot.x, spot.y)};
    EXPECT_EQ(rig.ax->take(), same) << "re-parked even when nothing changed";

    MonitorSpec taller = display_a;
    taller.rect.h = taller.work.h = 1440;
    rig.platform.displays = {taller, display_b};
    d.refresh_monitors();
    const auto moved = park::position(taller.rect, others, 640);
    EXPECT_EQ(rig.ax->take(), Lines{fmt::format("Move 3 {},{}", moved.x, moved.y)});
    // The parked record still holds the window's own frame at 100,100 and not the corner it was
    // moved to, so its former position isn't lost by re-parking.
    EXPECT_EQ(rig.record(3).placement.applied.value(), Applied::parked({100, 100, 640, 480}));
}

// B goes with window 2, which has the keyboard; on A the model keeps window 1 focused, so the
// keyboard goes there. A window the model does not hold, full screen, keeps the keyboard.
TEST_F(Displays, TheKeyboardFollowsTheModelsFocusAcrossAChange) {
    rig.manage(1, 0);
    rig.manage(2, 1);
    d.apply();
    // The event gives window 2 the keyboard, so removing its display below really takes the
    // focused window away.
    d.windows.on_event(ax::Event{ax::Event::Focused{100, 2}});
    d.apply();
    rig.ax->take();

    rig.platform.displays = {display_a};
    d.refresh_monitors();
    d.apply();
    EXPECT_EQ(d.model.focused_window(), 1);
    // Contains, because losing a display may send other calls as well as the focus request.
    EXPECT_THAT(rig.ax->take(), ::testing::Contains("Focus 1"));
    EXPECT_EQ(d.focus.asked(), 1);

    WindowFacts full_screen;
    full_screen.cloaked = true;
    d.windows.on_event(ax::Event{ax::Event::Described{full_screen, 3, {0, 0, 1920, 1080}, 100}});
    rig.platform.advance(std::chrono::seconds(1));
    d.windows.on_event(ax::Event{ax::Event::Focused{100, 3}});
    // The second display returns, so this refresh is a real change and could pull the keyboard
    // back to window 1 if the model's focus were followed blindly.
    rig.platform.displays = {display_a, display_b};
    d.refresh_monitors();
    d.apply();
    EXPECT_EQ(d.focus.asked(), 3);
    // Other calls are allowed, and so is an empty list; only a focus request would fail this.
    EXPECT_THAT(rig.ax->take(), ::testing::Each(::testing::Not(::testing::StartsWith("Focus"))));
}

} // namespace
} // namespace pallwick::mac::daemon
