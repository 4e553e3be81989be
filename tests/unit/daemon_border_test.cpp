// The focus border: its frame in bottom-left coordinates, when it shows, and that an unchanged
// border costs no platform call.
#include "app/daemon/border.hpp"
#include "app/daemon/daemon.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <climits>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using testing::DaemonRig;
using Lines = std::vector<std::string>;

TEST(BorderLook, GrowsByTheWidthAndFlipsAgainstTheMainDisplay) {
    const auto look = border_look({100, 50, 800, 600}, {1, 2, 3}, 6, 1080, 7);
    EXPECT_EQ(look.frame, (Rect{94, 424, 812, 612}));
    EXPECT_EQ(look.width, 6);
    EXPECT_EQ(look.radius, 18);
    EXPECT_EQ(look.above, 7);

    const auto extreme = border_look({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {}, 32, 0, 1);
    EXPECT_EQ(extreme.frame.x, INT32_MIN);
    EXPECT_EQ(extreme.frame.w, INT32_MAX);
    EXPECT_EQ(extreme.frame.h, INT32_MAX);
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
        const auto l = border_look(r, {}, 6, 1080, id);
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
