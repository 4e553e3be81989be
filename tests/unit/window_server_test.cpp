// Where a window dragged with the pointer goes: moved whole, or resized at the gripped edges
// within its size limits while the opposite edges stay put; a resize grips the nearest corner.
#include "platform/x11_wm.hpp"

#include <gtest/gtest.h>

namespace pallwick::platform::wm {
namespace {

TEST(WindowServer, DraggedFrames) {
    const Rect start{100, 200, 300, 400};
    struct Case {
        Grip grip;
        int32_t dx, dy;
        Limits limits;
        Rect frame;
    };
    const Case cases[] = {
        {Grip::move, -150, 30, {}, {-50, 230, 300, 400}},
        {Grip::right, 50, 99, {}, {100, 200, 350, 400}},
        {Grip::bottom, 99, -100, {}, {100, 200, 300, 300}},
        {Grip::left, 50, 0, {}, {150, 200, 250, 400}},
        {Grip::top_left, -10, -20, {}, {90, 180, 310, 420}},
        {Grip::bottom_right, 10, 20, {}, {100, 200, 310, 420}},
        // Held at the limits, the anchored edges still do not move.
        {Grip::left, 290, 0, {.min_w = 120}, {280, 200, 120, 400}},
        {Grip::top, 0, 500, {}, {100, 599, 300, 1}},
        {Grip::top_right, 100, -100, {.max_w = 350, .max_h = 450}, {100, 150, 350, 450}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dragged(start, c.dx, c.dy, c.grip, c.limits), c.frame)
            << static_cast<int>(c.grip) << " by " << c.dx << "," << c.dy;
}

TEST(WindowServer, ResizesTakeTheNearestCorner) {
    const Rect frame{100, 200, 300, 400};
    const struct {
        int32_t x, y;
        Grip grip;
    } cases[] = {
        {110, 210, Grip::top_left},     {390, 210, Grip::top_right}, {110, 590, Grip::bottom_left},
        {390, 590, Grip::bottom_right}, {249, 399, Grip::top_left},  {250, 400, Grip::bottom_right},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearest_corner(frame, c.x, c.y), c.grip) << c.x << "," << c.y;
}

} // namespace
} // namespace pallwick::platform::wm
