// The tolerances by which the window manager judges reported frames and pointer positions.
#include "app/daemon/drag.hpp"
#include "app/daemon/records.hpp"

#include <climits>
#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

TEST(NearEqual, EveryEdgeWithinTwoPoints) {
    const struct {
        Rect a, b;
        bool near;
    } cases[] = {
        {{0, 0, 100, 100}, {2, 2, 98, 98}, true},
        {{0, 0, 100, 100}, {-2, -2, 104, 104}, true},
        {{0, 0, 100, 100}, {3, 0, 100, 100}, false},
        // Same corner, but the right edge is 3 points off.
        {{0, 0, 100, 100}, {0, 0, 103, 100}, false},
        {{0, 0, 100, 100}, {0, 0, 100, 97}, false},
        // Extreme frames: the edge sums must not wrap.
        {{INT32_MAX, 0, INT32_MAX, 10}, {INT32_MAX, 0, INT32_MAX, 10}, true},
        {{INT32_MAX, 0, INT32_MAX, 10}, {INT32_MIN, 0, INT32_MAX, 10}, false},
        {{INT32_MIN, INT32_MIN, 1, 1}, {INT32_MIN + 2, INT32_MIN, 1, 1}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(near_equal(c.a, c.b), c.near) << c.a.x << "," << c.a.y << " " << c.b.x;
        EXPECT_EQ(near_equal(c.b, c.a), c.near);
    }
}

TEST(PointerNear, TwentyFourPointsAroundEitherRectangle) {
    const Rect frame{100, 100, 200, 100};
    const Rect base{1000, 1000, 50, 50};
    const struct {
        int64_t x, y;
        bool near;
    } cases[] = {
        {76, 150, true},  // 24 left of the frame
        {75, 150, false}, // 25 left
        {323, 150, true}, // right edge 300, grown to 324 exclusive
        {324, 150, false},   {150, 76, true},
        {150, 224, false}, // bottom 200, grown to 224 exclusive
        {976, 976, true},  // near the base frame only
        {1074, 1074, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pointer_near(frame, base, c.x, c.y), c.near) << c.x << "," << c.y;

    const Rect huge{INT32_MAX - 10, 0, INT32_MAX, 10};
    EXPECT_TRUE(pointer_near(huge, huge, int64_t{INT32_MAX} + 100, 5));
    EXPECT_FALSE(pointer_near(huge, huge, INT32_MIN, 5));
}

} // namespace
} // namespace pallwick::mac::daemon
