// The focus border: its frame in bottom-left coordinates, when it shows, and that an unchanged
// border costs no platform call.
#include "app/daemon/border.hpp"
#include "app/daemon/daemon.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using Lines = std::vector<std::string>;

TEST(BorderLook, GrowsByTheWidthAndFlipsAgainstTheMainDisplay) {
    const Rect display{0, 0, 1920, 1080};
    const auto look = border_look({100, 50, 800, 600}, display, {1, 2, 3}, 6, 1080, 7);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->frame, (Rect{94, 424, 812, 612}));
    EXPECT_EQ(look->width, 6);
    EXPECT_EQ(look->radius, 18);
    EXPECT_EQ(look->above, 7);

    const Rect everything{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    const auto extreme = border_look(everything, everything, {}, 32, 0, 1);
    ASSERT_TRUE(extreme);
    EXPECT_EQ(extreme->frame.x, INT32_MIN);
    EXPECT_EQ(extreme->frame.w, INT32_MAX);
    EXPECT_EQ(extreme->frame.h, INT32_MAX);
}

// The work area below a 30-point band and above a 24-point strip: the outline stays inside
// it, over the window's own edge where the window reaches it.
TEST(BorderLook, StaysInsideTheWorkArea) {
    const Rect work{0, 30, 1920, 1026};
    struct Case {
        const char* name;
        Rect window;
        std::optional<Rect> frame; // top-left
    };
    const Case cases[] = {
        {"clear of the edges", {100, 100, 800, 600}, Rect{94, 94, 812, 612}},
        {"a tile under the band", {0, 30, 960, 1026}, Rect{0, 30, 966, 1026}},
        {"a window over the band", {500, 10, 400, 300}, Rect{494, 30, 412, 286}},
        {"a window wholly on the band", {500, 0, 400, 30}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = border_look(c.window, work, {}, 6, 1080, 1);
        ASSERT_EQ(look.has_value(), c.frame.has_value());
        if (!look) continue;
        const Rect top_left{look->frame.x, 1080 - look->frame.y - look->frame.h, look->frame.w,
                            look->frame.h};
        EXPECT_EQ(top_left, *c.frame);
    }
}

const MonitorSpec main_display{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};

// Display A shows tiles 1 | 2 and floating 3; 1 is focused.
class Border : public ::testing::Test {
  protected:
    DaemonRig rig;
    Daemon& d = *rig.daemon;

    void SetUp() override {
        d.config.border.width = 6;
        rig.set_displays({main_display});
        rig.manage(1, 0);
        rig.manage(2, 0);
        rig.manage(3, 0, true, {200, 100, 640, 480});
        focus(1);
    }

    void focus(WindowId id) {
        d.model.focus_window(id);
        d.focus.want();
        d.apply();
    }

    std::string shown_around(Rect r, WindowId id, std::string colour = "ae95c7") const {
        const auto l = *border_look(r, main_display.work, {}, 6, 1080, id);
        return fmt::format("show {},{} {}x{} width 6 radius 18 colour {} above {}", l.frame.x,
                           l.frame.y, l.frame.w, l.frame.h, colour, id);
    }
};

TEST_F(Border, FollowsTheFocusAndSkipsUnchangedShows) {
    const Rect tile = rig.record(1).placement.applied.value().rect;
    EXPECT_EQ(rig.platform.border_calls, (Lines{"create", shown_around(tile, 1)}));
    d.apply();
    d.focus.want();
    d.apply();
    EXPECT_EQ(rig.platform.border_calls.size(), 2u) << "nothing changed, no platform call";

    // A tile that came out larger than asked gets the border around what it really took.
    const Rect real{tile.x, tile.y, tile.w + 40, tile.h};
    d.windows.record(1).placement.settled = real;
    d.apply();
    EXPECT_EQ(rig.platform.border_calls.back(), shown_around(real, 1));

    // A floating window: around its last known frame.
    focus(3);
    EXPECT_EQ(rig.platform.border_calls.back(), shown_around({200, 100, 640, 480}, 3));

    d.config.border.focused = {0x11, 0x22, 0x33};
    d.apply();
    EXPECT_EQ(rig.platform.border_calls.back(), shown_around({200, 100, 640, 480}, 3, "112233"));
}

TEST_F(Border, HiddenWhenNotWanted) {
    rig.platform.border_calls.clear();
    d.drag.begin(1, std::nullopt);
    d.apply();
    EXPECT_EQ(rig.platform.border_calls, Lines{"order out"});
    d.drag.end(1);
    d.model.paused = true;
    d.apply();
    d.apply();
    EXPECT_EQ(rig.platform.border_calls.size(), 1u) << "hidden once, not again";
    d.model.paused = false;
    d.apply();
    EXPECT_EQ(rig.platform.border_calls.size(), 2u) << "shown again";
    // A parked focused window has no rectangle to surround.
    d.windows.record(1).placement.applied = Applied::parked({0, 0, 10, 10});
    d.placer.update_border(d.model.plan());
    EXPECT_EQ(rig.platform.border_calls.back(), "order out");
}

// Under a 30-point band the tile starts at the work area's top, and so does its outline.
TEST(BorderBand, TheOutlineOfATopTileStartsBelowTheBand) {
    DaemonRig rig;
    rig.daemon->config.border.width = 6;
    rig.set_displays({{"A", "A", {"A"}, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true}});
    rig.manage(1, 0);
    rig.daemon->model.focus_window(1);
    rig.daemon->focus.want();
    rig.daemon->apply();
    const Rect tile = rig.record(1).placement.applied.value().rect;
    ASSERT_EQ(tile.y, 30);
    // "show X,Y WxH ...": bottom-left, so the outline's top is 1080 - Y - H.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(
        std::sscanf(rig.platform.border_calls.back().c_str(), "show %d,%d %dx%d", &x, &y, &w, &h),
        4)
        << rig.platform.border_calls.back();
    EXPECT_EQ(1080 - y - h, 30);
}

TEST(BorderWidth, OneNeverShows) {
    DaemonRig rig;
    rig.set_displays({main_display});
    rig.manage(1, 0);
    rig.daemon->model.focus_window(1);
    rig.daemon->focus.want();
    rig.daemon->apply();
    EXPECT_EQ(rig.daemon->config.border.width, 1u) << "the default when the key is absent";
    EXPECT_TRUE(rig.platform.border_calls.empty());
}

TEST(Shortcuts, OpenOnTheFocusedDisplayOrSayNoneIsConnected) {
    DaemonRig rig;
    const ShortcutAsk how{ShortcutAsk::Command{}};
    const auto refused = rig.daemon->show_shortcuts(how);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No monitor is connected");
    rig.set_displays({main_display, {"B", "B", {"B"}, {1920, 0, 800, 600}, {1920, 25, 800, 575}}});
    rig.daemon->model.focused = 1;
    EXPECT_TRUE(rig.daemon->show_shortcuts(how));
    const std::vector<std::pair<Rect, int32_t>> opened{{{1920, 25, 800, 575}, 1080}};
    EXPECT_EQ(rig.platform.panel_opens, opened);
}

} // namespace
} // namespace pallwick::mac::daemon
