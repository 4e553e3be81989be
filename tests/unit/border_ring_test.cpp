// The focus border's ring shape as rectangles: each point covered at most once, the band
// covered, the inside and the rounded outer corners left open.
#include "platform/x11_border.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace pallwick::platform::border {
namespace {

std::vector<std::vector<int>> coverage(int32_t w, int32_t h, const std::vector<Rect>& rects) {
    std::vector<std::vector<int>> grid(h, std::vector<int>(w, 0));
    for (const Rect& r : rects)
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            for (int32_t x = r.x; x < r.x + r.w; ++x)
                ++grid.at(y).at(x);
    return grid;
}

TEST(Ring, CoversTheBandOnceAndLeavesTheInsideOpen) {
    const struct {
        int32_t w, h, line, radius;
    } cases[] = {{812, 612, 6, 18}, {60, 40, 2, 14}, {30, 30, 20, 32}, {5, 5, 1, 13}};
    for (const auto& c : cases) {
        const auto grid = coverage(c.w, c.h, ring(c.w, c.h, c.line, c.radius));
        for (const auto& row : grid)
            for (int n : row)
                ASSERT_LE(n, 1) << c.w << "x" << c.h;
        // Middles of the four sides are in the band; the centre is open unless the band fills it.
        EXPECT_EQ(grid[c.h / 2][0], 1);
        EXPECT_EQ(grid[c.h / 2][c.w - 1], 1);
        EXPECT_EQ(grid[0][c.w / 2], 1);
        EXPECT_EQ(grid[c.h - 1][c.w / 2], 1);
        const bool hollow = 2 * c.line < c.w && 2 * c.line < c.h;
        EXPECT_EQ(grid[c.h / 2][c.w / 2], hollow ? 0 : 1) << c.w << "x" << c.h;
        if (hollow) {
            EXPECT_EQ(grid[c.h / 2][c.line], 0);
        }
        // Rounded outer corners.
        EXPECT_EQ(grid[0][0], 0);
        EXPECT_EQ(grid[c.h - 1][c.w - 1], 0);
    }
}

TEST(Ring, NothingForAnEmptyBoxOrLine) {
    EXPECT_TRUE(ring(0, 10, 2, 14).empty());
    EXPECT_TRUE(ring(10, -5, 2, 14).empty());
    EXPECT_TRUE(ring(10, 10, 0, 12).empty());
}

} // namespace
} // namespace pallwick::platform::border
