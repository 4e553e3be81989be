/*
 * Checks the geometry that hides windows by parking them at a display's bottom corner, recognises
 * parked ones and centres a window in an area. A parked window keeps one pixel on its display, and
 * is_parked must agree with the spots that position() gives out. Cases at the ends of the int32_t
 * range check that the sums do not wrap.
 */
#include "core/park.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace pallwick;

namespace {

const Rect main_display{0, 0, 1440, 900};

struct PositionCase {
    const char* name;
    std::vector<Rect> others;
    int32_t width;
    Point expected;
};

// The first choice is the bottom-right pixel, 1440 - 1 and 900 - 1. If the window would spill on
// to a neighbour there, it goes left with its last column on column 0: 0 - 600 + 1 = -599. With
// both sides blocked the right corner is used after all. A neighbour 899 high ends at row 898 and
// does not block row 899. A width below 1 counts as 1, which gives x = 0.
const PositionCase position_cases[] = {
    {"alone", {}, 600, {1439, 899}},
    {"right neighbour on the bottom row", {{1440, 0, 1440, 900}}, 600, {-599, 899}},
    {"neighbour below the bottom-right corner", {{1000, 900, 800, 600}}, 600, {-599, 899}},
    {"neighbours on both sides", {{1440, 0, 1440, 900}, {-1440, 0, 1440, 900}}, 600, {1439, 899}},
    {"left neighbour only", {{-1440, 0, 1440, 900}}, 600, {1439, 899}},
    {"neighbour below the bottom-left corner only", {{-500, 900, 800, 600}}, 600, {1439, 899}},
    {"right neighbour above the bottom row", {{1440, 0, 1440, 899}}, 600, {1439, 899}},
    {"blocked right, zero width", {{1440, 0, 1440, 900}}, 0, {0, 899}},
    {"blocked right, negative width", {{1440, 0, 1440, 900}}, -40, {0, 899}},
};

} // namespace

TEST(ParkPosition, PicksTheCornerThatStaysOnTheDisplay) {
    for (const auto& c : position_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(park::position(main_display, c.others, c.width), c.expected);
    }
}

TEST(ParkPosition, DisplayAtTheEdgeOfTheCoordinateRangeDoesNotOverflow) {
    const Rect far{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX};
    EXPECT_EQ(park::position(far, {}, 600), (Point{INT32_MAX, INT32_MAX}));
    const Rect neighbour{INT32_MIN, 0, 10, 10};
    // The right side is blocked, and the left spot would be INT32_MIN + 10 - INT32_MAX + 1, below
    // the range, so x is held at INT32_MIN. The bottom row is -10 + 10 - 1 = -1.
    const Rect low{INT32_MIN + 10, -10, 10, 10};
    EXPECT_EQ(
        park::position(low, std::vector{Rect{INT32_MIN + 20, -10, 5, 10}, neighbour}, INT32_MAX),
        (Point{INT32_MIN, -1}));
}

TEST(IsParked, OnlyAStripAtLeastThreeWideCountsAsShown) {
    struct Case {
        const char* name;
        Rect window;
        bool parked;
    };
    // From x = 1438 the window covers columns 1438 and 1439, too few to count; from 1437 it covers
    // three. Both parking spots leave a single column. Height has no such limit: one row is
    // enough.
    const Case cases[] = {
        {"overlaps by 2 columns", {1438, 100, 600, 400}, true},
        {"overlaps by 3 columns", {1437, 100, 600, 400}, false},
        {"touches the right edge", {1440, 100, 600, 400}, true},
        {"touches the bottom edge", {100, 900, 600, 400}, true},
        {"one row high but wide", {100, 899, 600, 400}, false},
        {"inside", {100, 100, 600, 400}, false},
        {"bottom-right parking spot", {1439, 899, 600, 400}, true},
        {"bottom-left parking spot", {-599, 899, 600, 400}, true},
    };
    const std::vector<Rect> displays{main_display};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(park::is_parked(c.window, displays), c.parked);
    }
}

TEST(IsParked, AnyDisplayShowingTheWindowDecides) {
    const std::vector<Rect> displays{main_display, {1440, 0, 1440, 900}};
    EXPECT_FALSE(park::is_parked({2000, 100, 600, 400}, displays));
    EXPECT_TRUE(park::is_parked({5000, 100, 600, 400}, displays));
    // With no displays nothing can show the window, so it counts as parked.
    EXPECT_TRUE(park::is_parked({100, 100, 600, 400}, {}));
}

TEST(IsParked, ExtremeFramesDoNotOverflow) {
    const std::vector<Rect> displays{{INT32_MAX - 5, INT32_MAX - 5, INT32_MAX, INT32_MAX}};
    EXPECT_FALSE(park::is_parked({INT32_MAX - 4, INT32_MAX - 4, INT32_MAX, INT32_MAX}, displays));
    EXPECT_TRUE(park::is_parked({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, displays));
}

TEST(Centred, TheWindowsSizeHeldToTheAreaAndCentredInIt) {
    struct Case {
        const char* name;
        Rect window;
        Rect area;
        Rect expected;
    };
    // The size is cut to the area first, then half the spare space is added, rounded down: 25 +
    // (875 - 400) / 2 = 262, and -1280 + (1280 - 401) / 2 = -841.
    const Case cases[] = {
        {"fits", {1439, 899, 600, 400}, main_display, {420, 250, 600, 400}},
        {"too large", {0, 0, 3000, 400}, {0, 25, 1440, 875}, {0, 262, 1440, 400}},
        {"odd spare on a display left of the origin",
         {0, 0, 401, 300},
         {-1280, 0, 1280, 1024},
         {-841, 362, 401, 300}},
        {"extremes",
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {INT32_MAX - 9, 0, 10, 10},
         {INT32_MAX - 9, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(park::centred(c.window, c.area), c.expected);
    }
}
