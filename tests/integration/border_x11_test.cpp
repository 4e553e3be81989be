// The focus border window around a real window of the X test client: its geometry, its place
// in the stacking order, its ring and empty input shapes, and unmapping when hidden.
#include "app/daemon/border.hpp"
#include "app/daemon/platform.hpp"
#include "platform/x11.hpp"
#include "platform/x11_border.hpp"
#include "tests/support/x11/x_client.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <xcb/shape.h>

namespace pallwick {
namespace {

using platform::x11::Reply;

// Our own connection for looking; the border lives on the main connection.
struct Looker {
    platform::x11::Connection conn = std::move(*platform::x11::Connection::open());

    std::vector<xcb_window_t> stacking() {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), conn.root()), nullptr));
        const auto* children = xcb_query_tree_children(tree.get());
        return {children, children + xcb_query_tree_children_length(tree.get())};
    }
    std::optional<Rect> geometry(xcb_window_t w) {
        Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), w), nullptr));
        if (!g) return std::nullopt;
        return Rect{g->x, g->y, g->width, g->height};
    }
    std::vector<xcb_rectangle_t> shape(xcb_window_t w, xcb_shape_kind_t kind) {
        Reply<xcb_shape_get_rectangles_reply_t> r(xcb_shape_get_rectangles_reply(
            conn.get(), xcb_shape_get_rectangles(conn.get(), w, kind), nullptr));
        const auto* rects = xcb_shape_get_rectangles_rectangles(r.get());
        return {rects, rects + xcb_shape_get_rectangles_rectangles_length(r.get())};
    }
    bool mapped(xcb_window_t w) {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
            conn.get(), xcb_get_window_attributes(conn.get(), w), nullptr));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }
};

// Waits until the X server has handled everything sent on the main connection, which the
// border uses, before another connection looks.
void sync_main() {
    auto main = platform::x11::main_connection();
    ASSERT_TRUE(main);
    xcb_connection_t* c = (*main)->connection().get();
    Reply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool covers(const std::vector<xcb_rectangle_t>& rects, int x, int y) {
    return std::ranges::any_of(rects, [&](const xcb_rectangle_t& r) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}

TEST(BorderX11, SitsRightAboveTheFocusedWindowAsAClickThroughRing) {
    auto below = testing::XTestClient::start({"--geometry", "800x600+100+50"});
    ASSERT_TRUE(below) << below.error();
    auto above = testing::XTestClient::start({"--geometry", "300x200+600+400"});
    ASSERT_TRUE(above) << above.error();
    const xcb_window_t focused = below->windows.at(0);
    const xcb_window_t covering = above->windows.at(0);

    auto window = platform::border::Window::create();
    ASSERT_TRUE(window) << window.error();
    const xcb_window_t border = window->id();
    Looker look;
    ASSERT_FALSE(look.mapped(border)) << "hidden until shown";

    window->show({94, 44, 812, 612}, 0xae95c7, 6, 18, focused);
    sync_main();
    ASSERT_TRUE(look.mapped(border));
    EXPECT_EQ(look.geometry(border), (Rect{94, 44, 812, 612}));

    const auto order = look.stacking();
    const auto at = [&](xcb_window_t w) { return std::ranges::find(order, w) - order.begin(); };
    EXPECT_EQ(at(border), at(focused) + 1) << "directly above the focused window";
    EXPECT_LT(at(border), at(covering)) << "not above what covers the focused window";

    const auto ring = look.shape(border, XCB_SHAPE_SK_BOUNDING);
    EXPECT_TRUE(covers(ring, 3, 300));    // left side of the band
    EXPECT_TRUE(covers(ring, 400, 608));  // bottom side
    EXPECT_FALSE(covers(ring, 400, 300)); // the window inside shows through
    EXPECT_FALSE(covers(ring, 0, 0));     // rounded corner
    EXPECT_TRUE(look.shape(border, XCB_SHAPE_SK_INPUT).empty()) << "clicks fall through";

    window->hide();
    sync_main();
    EXPECT_FALSE(look.mapped(border));

    // A focused window that closed meanwhile: shown all the same, no stacking to follow.
    window->show({10, 10, 200, 100}, 0x112233, 2, 14, 0x3fffffff);
    sync_main();
    EXPECT_TRUE(look.mapped(border));
    EXPECT_EQ(look.geometry(border), (Rect{10, 10, 200, 100}));
}

TEST(BorderX11, TheDaemonsFrameComesBackInTopLeftCoordinates) {
    auto client = testing::XTestClient::start({"--geometry", "800x600+100+50"});
    ASSERT_TRUE(client) << client.error();
    auto border = mac::daemon::x11_platform()->create_border();
    ASSERT_TRUE(border);
    border->show(*mac::daemon::border_look({100, 50, 800, 600}, {0, 0, 1920, 1080}, {1, 2, 3}, 6,
                                           1080, client->windows.at(0)));
    sync_main();
    Looker look;
    const auto order = look.stacking();
    const auto placed = std::ranges::find(order, client->windows.at(0));
    ASSERT_NE(placed, order.end());
    ASSERT_NE(placed + 1, order.end());
    EXPECT_EQ(look.geometry(*(placed + 1)), (Rect{94, 44, 812, 612}));
    border->order_out();
    sync_main();
    EXPECT_FALSE(look.mapped(*(placed + 1)));
}

} // namespace
} // namespace pallwick
