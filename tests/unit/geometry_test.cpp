/*
 * Checks rectangle insets, half-open rectangle edges and strict direction names at their limits.
 */
#include "core/geometry.hpp"

#include <gtest/gtest.h>

using namespace pallwick;

TEST(Rect, InsetKeepsSizeAtLeastOne) {
    // 10 - 2 * 8 = -6 is raised to 1; a negative inset grows the rectangle, 10 + 2 * 24 = 58.
    EXPECT_EQ((Rect{0, 0, 10, 10}.inset(8)), (Rect{8, 8, 1, 1}));
    EXPECT_EQ((Rect{0, 0, 10, 10}.inset(-24)), (Rect{-24, -24, 58, 58}));
}

TEST(Rect, ContainsOwnsLeftAndTopEdgesOnly) {
    const Rect r{0, 0, 10, 10};
    EXPECT_TRUE(r.contains(0, 0));
    EXPECT_FALSE(r.contains(10, 5));
    EXPECT_FALSE(r.contains(5, 10));
}

TEST(Direction, ParsesExactLowerCaseNamesOnly) {
    EXPECT_EQ(direction_from_str("down"), Direction::down);
    EXPECT_EQ(to_str(Direction::up), "up");
    EXPECT_EQ(direction_from_str("Left").error(),
              "`Left` is not a direction (left, right, up, down)");
}
