// Frame reports judged against what was placed, and drags turned into model changes when the
// button is released.
#include "app/daemon/daemon.hpp"
#include "app/daemon/tick.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonRig;

// A and B stand side by side, with B starting at x 1920, so a pointer at x 2500 is on B. Each work
// area here equals the whole display, which puts both top edges at y 0.
const MonitorSpec display_a{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
const MonitorSpec display_b{"B", "B", {"B"}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};

Rect moved(Rect r, int32_t dx, int32_t dy) {
    return {r.x + dx, r.y + dy, r.w, r.h};
}

// The drag timer fires.
bool poll(Daemon& d) {
    // Calls the handler directly, so no real time has to pass. The tests below get false while the
    // button is held, when no drag is under way and when the dragged window has left the model.
    return on_timer_event(d, timer_id::drag);
}

// A shows tiles 1 | 2 and floating 4; B shows tile 3.
class Drags : public ::testing::Test {
  protected:
    DaemonRig rig;
    // Bound to the rig's Daemon, so rig has to be declared first: members are initialised in the
    // order of their declaration.
    Daemon& d = *rig.daemon;
    Rect tile1, tile2, tile3;

    void SetUp() override {
        // The displays come before the windows, because manage() names a display by its index.
        rig.set_displays({display_a, display_b});
        rig.manage(1, 0);
        rig.manage(2, 0);
        rig.manage(3, 1);
        rig.manage(4, 0, true, {300, 300, 500, 400});
        d.apply();
        // Throws away the requests of the first placement, so a later take() holds only what the
        // test itself caused.
        rig.ax->take();
        tile1 = rig.record(1).placement.applied.value().rect;
        tile2 = rig.record(2).placement.applied.value().rect;
        tile3 = rig.record(3).placement.applied.value().rect;
    }

    // The user drags window 1 to `frame` with the pointer on it, and lets go at `at`.
    bool drag_and_release(WindowId id, Rect frame, Point at) {
        // The button goes down before the report, since on_frame() begins a drag only when it
        // finds the button pressed near the reported frame.
        rig.platform.button = true;
        rig.platform.pointer_at = Point{frame.x + 10, frame.y + 10};
        d.windows.on_frame(id, frame);
        // Checks that a drag really began; otherwise the poll below would be answering for
        // something else.
        EXPECT_EQ(d.drag.window(), id);
        rig.platform.button = false;
        rig.platform.pointer_at = at;
        return poll(d);
    }

    // The result of locate() is used unchecked, so the window must still be in the model.
    std::size_t monitor_of(WindowId id) const { return d.model.locate(id)->monitor; }
};

TEST_F(Drags, ReportsWithinTwoPointsAreIgnoredAndAppMovesPutBackThreeTimes) {
    // The tolerance holds for each edge, not for the size: the width is 4 larger, but the left
    // edge is 2 points out and the right edge is at -2 + 4 = 2 points out as well.
    EXPECT_FALSE(d.windows.on_frame(1, {tile1.x - 2, tile1.y + 2, tile1.w + 4, tile1.h - 4}));
    EXPECT_TRUE(rig.record(1).placement.applied.has_value());

    const Rect off = moved(tile1, 3, 0);
    for (int i = 0; i < 3; ++i) {
        // The report makes the record forget its placement, so the entry is written back by hand,
        // as if the window had been placed again.
        d.windows.record(1).placement.applied = Applied::tiled(tile1);
        EXPECT_TRUE(d.windows.on_frame(1, off)) << i;
        EXPECT_FALSE(rig.record(1).placement.applied.has_value());
        rig.platform.advance(1s);
    }
    d.windows.record(1).placement.applied = Applied::tiled(tile1);
    EXPECT_FALSE(d.windows.on_frame(1, off)) << "a fourth move within 5 s is left alone";
    // The three moves were put back at 0, 1 and 2 s and the fourth came at 3 s. Four more seconds
    // make 7 s, which is 5 s after the last one put back.
    rig.platform.advance(4s);
    EXPECT_TRUE(d.windows.on_frame(1, off))
        << "5 s after the last re-placement it is put back again";
    EXPECT_EQ(rig.record(1).known.value().frame, off);
}

TEST_F(Drags, APressedButtonNearTheFrameStartsADrag) {
    const Rect frame = moved(tile2, 0, 1500); // far from the tile, so only the frame counts
    rig.platform.button = true;
    // The pointer is left of the frame by 24 or 25 points: 24 still counts as near, 25 does not.
    for (const auto& [dx, drag] : {std::pair{24, true}, std::pair{25, false}}) {
        d.windows.record(2).placement.applied = Applied::tiled(tile2);
        // Ends the drag and clears the timers of the pass before, so that the 25 point case can't
        // inherit them.
        d.drag.end(2);
        rig.platform.timers.clear();
        rig.platform.pointer_at = Point{frame.x - dx, frame.y + 10};
        d.windows.on_frame(2, frame);
        EXPECT_EQ(d.drag.window().has_value(), drag) << dx;
        EXPECT_EQ(rig.platform.timers.contains(timer_id::drag), drag) << dx;
    }
    d.windows.record(2).placement.applied = Applied::tiled(tile2);
    d.drag.end(2);
    rig.platform.pointer_at = Point{frame.x - 24, frame.y};
    d.windows.on_frame(2, frame);
    // The drag remembers the tile the window was placed at, not the frame that was reported.
    EXPECT_EQ(d.drag.start(), tile2);
    EXPECT_EQ(rig.platform.timers.at(timer_id::drag), (std::pair{40u, true}));
    EXPECT_FALSE(d.windows.on_frame(2, moved(frame, 100, 0))) << "a drag under way is followed";
}

TEST_F(Drags, AShownWindowsReportMovesTheBorderOnlyWhenItIsOn) {
    d.focus.reported(4, rig.platform.now());
    // The same frame is reported three times, so the answers differ only through the border width
    // and the focus: width 0 gives false, width 2 on the focused window true, and window 4 without
    // the focus false again.
    EXPECT_FALSE(d.windows.on_frame(4, {0, 0, 10, 10}));
    d.config.border.width = 2;
    EXPECT_TRUE(d.windows.on_frame(4, {0, 0, 10, 10}));
    d.focus.reported(1, rig.platform.now());
    EXPECT_FALSE(d.windows.on_frame(4, {0, 0, 10, 10}));
}

TEST_F(Drags, ThePollWaitsForTheRelease) {
    rig.platform.button = true;
    rig.platform.pointer_at = Point{tile1.x + 10, tile1.y + 10};
    d.windows.on_frame(1, moved(tile1, 40, 40));
    EXPECT_FALSE(poll(d));
    EXPECT_EQ(d.drag.window(), 1);
    // The dragged tile is not sent its frame while the drag lasts.
    d.windows.record(1).placement.applied.reset();
    // With its placement forgotten, window 1 would be due a new SetFrame; the drag is what holds
    // it back.
    d.apply();
    EXPECT_TRUE(rig.ax->take().empty());
    d.drag.end(1);
    // A timer left running without a drag: the poll has nothing to decide and stops the timer
    // itself.
    rig.platform.start_timer(timer_id::drag, drag_poll_ms, true);
    EXPECT_FALSE(poll(d));
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::drag));
}

TEST_F(Drags, ReleasingOverAnotherTileSwapsThem) {
    EXPECT_TRUE(drag_and_release(1, moved(tile1, 900, 0), {tile2.x + 100, tile2.y + 100}));
    EXPECT_FALSE(d.drag.window());
    EXPECT_FALSE(rig.platform.timers.contains(timer_id::drag));
    // The release changes only the model and forgets placements; the frames themselves go out with
    // the next apply().
    d.apply();
    EXPECT_EQ(rig.record(1).placement.applied.value().rect, tile2);
    EXPECT_EQ(rig.record(2).placement.applied.value().rect, tile1);
    EXPECT_EQ(rig.ax->take().size(), 2u) << "both windows placed again";
}

TEST_F(Drags, ReleasingOverItsOwnTileSnapsBack) {
    drag_and_release(1, moved(tile1, 30, 30), {tile1.x + 50, tile1.y + 50});
    // The tile is where it was, but the release made the record forget it, so the same frame is
    // sent once more.
    d.apply();
    EXPECT_EQ(rig.ax->take(), std::vector<std::string>{fmt::format(
                                  "SetFrame 1 {},{} {}x{}", tile1.x, tile1.y, tile1.w, tile1.h)});
}

TEST_F(Drags, ReleasesDecideByPointerAndSize) {
    // Size is judged before the pointer. A width change of 9 alters the split and leaves the
    // window on display 0 although the pointer is on B, while 8 still counts as a move. For a
    // move, the pointer picks the display, and a height of 5 under the top edge also maximises
    // where 8 does not.
    const struct {
        const char* name;
        int32_t grow;  // width change of the reported frame
        Point pointer; // where the button went up
        std::size_t monitor;
        bool maximized;
        bool resized;
    } cases[] = {
        {"other display", 0, {2500, 500}, 1, false, false},
        {"8 points wider is a move", 8, {2500, 500}, 1, false, false},
        {"9 points wider is a resize", 9, {2500, 500}, 0, false, true},
        {"5 points below a top edge maximises", 0, {2500, 5}, 1, true, false},
        {"8 points below a top edge does not", 0, {2500, 8}, 1, false, false},
    };
    for (const auto& c : cases) {
        // A new rig for each case, because a release changes the model and the next case needs the
        // untouched split.
        DaemonRig fresh;
        fresh.set_displays({display_a, display_b});
        fresh.manage(1, 0);
        fresh.manage(2, 0);
        Daemon& e = *fresh.daemon;
        e.apply();
        const Rect tile = fresh.record(1).placement.applied.value().rect;
        const float ratio = e.model.monitors[0].workspaces[0].main_ratio;
        fresh.platform.button = true;
        fresh.platform.pointer_at = Point{tile.x + 10, tile.y + 10};
        // Shifted by 30 points both ways, so that a case with no growth is still beyond the two
        // points that are ignored.
        e.windows.on_frame(1, {tile.x + 30, tile.y + 30, tile.w + c.grow, tile.h});
        fresh.platform.button = false;
        fresh.platform.pointer_at = c.pointer;
        EXPECT_TRUE(poll(e)) << c.name;
        EXPECT_EQ(e.model.locate(1)->monitor, c.monitor) << c.name;
        EXPECT_EQ(fresh.record(1).placement.maximized, c.maximized) << c.name;
        // The float is compared exactly on purpose: a move must leave the ratio untouched, not
        // merely close.
        EXPECT_EQ(e.model.monitors[0].workspaces[0].main_ratio != ratio, c.resized) << c.name;
        EXPECT_FALSE(fresh.record(1).placement.applied) << c.name;
    }
}

TEST_F(Drags, ATopEdgePullNeedsASettableSize) {
    // The release below matches the maximising case above, 5 points under B's top edge, but this
    // window can't be given a new size.
    d.windows.find(1)->known->facts.resizable = false;
    drag_and_release(1, moved(tile1, 30, 30), {2500, 5});
    EXPECT_FALSE(rig.record(1).placement.maximized);
    EXPECT_EQ(monitor_of(1), 1u) << "dropped on the display under the pointer instead";
}

TEST_F(Drags, DraggingAMaximisedWindowUnmaximisesItAnywhere) {
    d.windows.record(1).placement.maximized = true;
    d.apply();
    const Rect whole = rig.record(1).placement.applied.value().rect;
    // Let go 3 points below A's top edge, where an ordinary window would be maximised.
    drag_and_release(1, moved(whole, 10, 40), {10, 3});
    EXPECT_FALSE(rig.record(1).placement.maximized);
}

TEST_F(Drags, AFloatingWindowOnlyMovesBetweenDisplays) {
    // Begun by hand with no starting tile, as a floating window has none. The button is up, so the
    // first poll already counts as the release.
    d.drag.begin(4, std::nullopt);
    rig.platform.pointer_at = Point{2500, 500};
    EXPECT_TRUE(poll(d));
    EXPECT_EQ(monitor_of(4), 1u);
    EXPECT_TRUE(d.model.is_floating(4));
    EXPECT_EQ(rig.record(4).placement.applied.value(), Applied::shown()) << "not placed again";
}

TEST_F(Drags, AWindowThatWentAwayDuringTheDragIsLeftAlone) {
    rig.platform.button = true;
    rig.platform.pointer_at = Point{tile1.x + 10, tile1.y + 10};
    d.windows.on_frame(1, moved(tile1, 40, 0));
    // The window leaves the model in the middle of the drag. The poll must change nothing, yet
    // still end the drag, or its id would stay behind.
    d.model.remove(1);
    rig.platform.button = false;
    rig.platform.pointer_at.reset();
    EXPECT_FALSE(poll(d));
    EXPECT_FALSE(d.drag.window());
}

TEST_F(Drags, WithoutAPointerAResizeStillChangesTheSplit) {
    const float ratio = d.model.monitors[0].workspaces[0].main_ratio;
    rig.platform.button = true;
    rig.platform.pointer_at = Point{tile1.x + 10, tile1.y + 10};
    // 200 points wider is well past the 8 that count as a move. The size alone decides a resize,
    // so the missing pointer matters only for moves.
    d.windows.on_frame(1, {tile1.x, tile1.y, tile1.w + 200, tile1.h});
    rig.platform.button = false;
    rig.platform.pointer_at.reset();
    EXPECT_TRUE(poll(d));
    EXPECT_NE(d.model.monitors[0].workspaces[0].main_ratio, ratio);
    EXPECT_EQ(monitor_of(1), 0u);
}

} // namespace
} // namespace pallwick::mac::daemon
