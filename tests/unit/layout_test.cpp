/*
 * Checks how tiles are placed in an area, from whole arrangements down to the splitting of a
 * single length. A table of named cases pairs settings, tile count, minimum sizes and scroll state
 * with the exact rectangles expected, and one loop runs it through arrange_fitting. Further tests
 * call arrange with no tile, one tile or extreme numbers, where a bound often matters more than an
 * exact position. The remaining tests cover the one-dimensional fitting, the edge-to-edge cells
 * before gaps are cut out, and the parsing and printing of layout names.
 */
#include "core/layout.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace pallwick;

namespace {

// The rectangles in the case table are worked out by hand for this size, so changing it means
// working them out again.
const Rect area{0, 0, 1000, 800};

// Table rows and tests lean on these values without repeating them: two columns, a gap of 8 that
// gives 4 points to each side of a cell, and an even first split. A changed value here shifts
// expected numbers far from this function.
ArrangeSettings base_settings() {
    return ArrangeSettings{.columns = 2,
                           .min_columns = 1,
                           .inner_gap = 8,
                           .main_ratio = 0.5f,
                           .align = Align::left,
                           .rows_from = RowsFrom::right};
}

// The callable has to take its argument by reference, as the `auto&` lambdas below do; with a
// by-value parameter the change would be lost and the base settings returned. Since s is a fresh
// copy, one case can't affect another.
ArrangeSettings with(auto change) {
    ArrangeSettings s = base_settings();
    change(s);
    return s;
}

// One row of the table: the inputs of arrange_fitting and what it must return. The trailing
// members have defaults, so a row that has no minimum sizes or scroll state can stop after its
// tiles.
struct Case {
    const char* name;
    Layout layout;
    ArrangeSettings settings;
    std::size_t count;
    // Expected rectangles in tile order, compared exactly. They may overlap or leave the area when
    // minimums can't be met: a right-hand tile at x 504 that needs 960 is pushed left to 1000 -
    // 960 = 40, while one that needs 1200 starts at 0 and runs past the right edge.
    std::vector<Rect> tiles;
    // Matched to tiles by index; missing entries mean no minimum and surplus ones are ignored. A
    // minimum grows by the gap before fitting: 500 becomes 508 of 808, leaving 300, so the other
    // two cells get 150 and their tiles 142. The others first claim 100 points each, then less,
    // but not under 50: a need of 684 leaves them exactly 50 and fits, while 686 would leave 49,
    // so the even split stays and that tile merely grows over its neighbours.
    std::vector<MinSize> mins = {};
    // The defaults suit the layouts that don't scroll: no focus, offset 0 before and after, and
    // all tiles visible.
    struct Scrolling {
        std::optional<std::size_t> focus = std::nullopt;
        // Counted in columns, not points: with two columns an offset of 2 moves the tiles left by
        // 2 × 504 = 1008.
        std::size_t scroll = 0;
        std::vector<bool> visible = {}; // all visible when empty
        // The smallest move that shows the focused tile: focus 3 with two columns gives 3 - 2 + 1
        // = 2. Without focus the offset is only limited, so 9 becomes 4 - 2 = 2 for four tiles.
        std::size_t new_scroll = 0;
    } scrolling = {};
};

// Area (0, 0, 1000, 800), gap 8: the working area is (-4, -4, 1008, 808).
const std::vector<Case>& cases() {
    // Built at the first call and shared by reference afterwards. To check a row by hand, split
    // the working area and then take 4 points off each side of a cell. For three rows, 808 / 3 is
    // 269 with 1 left over, which goes to the first: cells of 270, 269 and 269 start at -4, 266
    // and 535, giving tiles of 262, 261 and 261 at 0, 270 and 539.
    static const std::vector<Case> all{
        {"rows, 3",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 262}, {0, 270, 1000, 261}, {0, 539, 1000, 261}}},
        {"bsp, 3",
         Layout::bsp,
         base_settings(),
         3,
         {{0, 0, 496, 800}, {504, 0, 496, 396}, {504, 404, 496, 396}}},
        {"columns, 3",
         Layout::columns,
         base_settings(),
         3,
         {{0, 0, 496, 800}, {504, 0, 496, 396}, {504, 404, 496, 396}}},
        {"tall, 3",
         Layout::tall,
         base_settings(),
         3,
         {{0, 0, 496, 800}, {504, 0, 496, 396}, {504, 404, 496, 396}}},
        {"grid, 3",
         Layout::grid,
         base_settings(),
         3,
         {{0, 0, 496, 396}, {504, 0, 496, 396}, {0, 404, 1000, 396}}},
        {"scrolling, 3",
         Layout::scrolling,
         base_settings(),
         3,
         {{0, 0, 496, 800}, {504, 0, 496, 800}, {1008, 0, 496, 800}},
         {},
         {std::nullopt, 0, {true, true, false}, 0}},
        {"bsp, 5",
         Layout::bsp,
         base_settings(),
         5,
         {{0, 0, 496, 800},
          {504, 0, 496, 396},
          {504, 404, 244, 396},
          {756, 404, 244, 194},
          {756, 606, 244, 194}}},
        {"tall, 4, ratio 0.6",
         Layout::tall,
         with([](auto& s) { s.main_ratio = 0.6f; }),
         4,
         {{0, 0, 597, 800}, {605, 0, 395, 262}, {605, 270, 395, 261}, {605, 539, 395, 261}}},
        {"grid, 5",
         Layout::grid,
         base_settings(),
         5,
         {{0, 0, 328, 396},
          {336, 0, 328, 396},
          {672, 0, 328, 396},
          {0, 404, 496, 396},
          {504, 404, 496, 396}}},
        {"columns 3, 7, extra rows from the right",
         Layout::columns,
         with([](auto& s) { s.columns = 3; }),
         7,
         {{0, 0, 328, 396},
          {0, 404, 328, 396},
          {336, 0, 328, 396},
          {336, 404, 328, 396},
          {672, 0, 328, 262},
          {672, 270, 328, 261},
          {672, 539, 328, 261}}},
        {"columns 3, 7, extra rows from the left",
         Layout::columns,
         with([](auto& s) {
             // Seven tiles in three columns are two each with one left over. From the left the
             // first column takes it and holds 3, 2, 2; the case above, with the base setting,
             // fills 2, 2, 3. Tiles are numbered down a column before moving to the next in both.
             s.columns = 3;
             s.rows_from = RowsFrom::left;
         }),
         7,
         {{0, 0, 328, 262},
          {0, 270, 328, 261},
          {0, 539, 328, 261},
          {336, 0, 328, 396},
          {336, 404, 328, 396},
          {672, 0, 328, 396},
          {672, 404, 328, 396}}},
        {"columns 4, min 3, 2 centred",
         Layout::columns,
         with([](auto& s) {
             // Two tiles would need two columns, but the minimum of 3 keeps the width at 1008 / 3
             // = 336 a cell. The empty 336 points are halved, so the first cell starts at -4 + 168
             // = 164 and its tile at 168.
             s.columns = 4;
             s.min_columns = 3;
             s.align = Align::center;
         }),
         2,
         {{168, 0, 328, 800}, {504, 0, 328, 800}}},
        {"columns 4, min 3, 2 on the right",
         Layout::columns,
         with([](auto& s) {
             // Same three-column width as the centred case, but the whole spare 336 goes to the
             // left: the first cell starts at -4 + 336 = 332, its tile at 336.
             s.columns = 4;
             s.min_columns = 3;
             s.align = Align::right;
         }),
         2,
         {{336, 0, 328, 800}, {672, 0, 328, 800}}},
        {"columns 4, min 3, 2 on the left",
         Layout::columns,
         with([](auto& s) {
             // The alignment stays at the base value, left, so the spare third column remains
             // empty on the right.
             s.columns = 4;
             s.min_columns = 3;
         }),
         2,
         {{0, 0, 328, 800}, {336, 0, 328, 800}}},
        {"scrolling, 4, focus 3",
         Layout::scrolling,
         base_settings(),
         4,
         {{-1008, 0, 496, 800}, {-504, 0, 496, 800}, {0, 0, 496, 800}, {504, 0, 496, 800}},
         {},
         {3, 0, {false, false, true, true}, 2}},
        {"scrolling, focus left of the view",
         Layout::scrolling,
         base_settings(),
         4,
         {{0, 0, 496, 800}, {504, 0, 496, 800}, {1008, 0, 496, 800}, {1512, 0, 496, 800}},
         {},
         {0, 2, {true, true, false, false}, 0}},
        {"scrolling, no focus, offset limited",
         Layout::scrolling,
         base_settings(),
         4,
         {{-1008, 0, 496, 800}, {-504, 0, 496, 800}, {0, 0, 496, 800}, {504, 0, 496, 800}},
         {},
         {std::nullopt, 9, {false, false, true, true}, 2}},
        {"scrolling, 3 columns of 1000 with gap 0",
         Layout::scrolling,
         with([](auto& s) {
             // 1000 / 3 leaves one point over, which the first column in view takes, so the view
             // ends exactly at 1000. The tile past it is placed by the plain width instead, 3 ×
             // 333 = 999, and counts as hidden although it starts one point inside the area.
             s.columns = 3;
             // Without a gap the working area equals the area itself. Any gap is halved in whole
             // points, which is why 9 gives the same tiles as 8 further down.
             s.inner_gap = 0;
         }),
         4,
         {{0, 0, 334, 800}, {334, 0, 333, 800}, {667, 0, 333, 800}, {999, 0, 333, 800}},
         {},
         {std::nullopt, 0, {true, true, true, false}, 0}},
        {"scrolling, fewer tiles than columns",
         Layout::scrolling,
         with([](auto& s) { s.columns = 3; }),
         1,
         {{0, 0, 328, 800}}},
        {"rows, gap 0",
         Layout::rows,
         with([](auto& s) { s.inner_gap = 0; }),
         3,
         {{0, 0, 1000, 267}, {0, 267, 1000, 267}, {0, 534, 1000, 266}}},
        {"rows, negative gap counts as 0",
         Layout::rows,
         with([](auto& s) { s.inner_gap = -7; }),
         3,
         {{0, 0, 1000, 267}, {0, 267, 1000, 267}, {0, 534, 1000, 266}}},
        {"rows, odd gap 9 loses a point",
         Layout::rows,
         with([](auto& s) { s.inner_gap = 9; }),
         3,
         {{0, 0, 1000, 262}, {0, 270, 1000, 261}, {0, 539, 1000, 261}}},
        {"columns 0 counts as 1",
         Layout::columns,
         with([](auto& s) { s.columns = 0; }),
         3,
         {{0, 0, 1000, 262}, {0, 270, 1000, 261}, {0, 539, 1000, 261}}},
        {"min_columns above columns counts as columns",
         Layout::columns,
         with([](auto& s) { s.min_columns = 9; }),
         1,
         {{0, 0, 496, 800}}},
        {"min_columns 0 counts as 1",
         Layout::columns,
         with([](auto& s) { s.min_columns = 0; }),
         1,
         {{0, 0, 1000, 800}}},
        {"tall, ratio above 0.9",
         Layout::tall,
         with([](auto& s) { s.main_ratio = 5.0f; }),
         2,
         {{0, 0, 899, 800}, {907, 0, 93, 800}}},
        {"tall, ratio below 0.1",
         Layout::tall,
         with([](auto& s) { s.main_ratio = -1.0f; }),
         2,
         {{0, 0, 93, 800}, {101, 0, 899, 800}}},
        {"bsp, ratio only at the first split",
         Layout::bsp,
         with([](auto& s) { s.main_ratio = 0.9f; }),
         3,
         {{0, 0, 899, 800}, {907, 0, 93, 396}, {907, 404, 93, 396}}},
        {"rows, one tile needs height",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 142}, {0, 150, 1000, 500}, {0, 658, 1000, 142}},
         {{0, 0}, {0, 500}}},
        {"rows, minimum fits only without the 100-point floor",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 650}, {0, 658, 1000, 67}, {0, 733, 1000, 67}},
         {{0, 650}}},
        {"rows, minimum would leave tiles under 50",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 720}, {0, 270, 1000, 261}, {0, 539, 1000, 261}},
         {{0, 720}}},
        {"rows, tight placement keeps exactly 50",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 684}, {0, 692, 1000, 50}, {0, 750, 1000, 50}},
         {{0, 684}}},
        {"rows, tight placement would keep 49",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 686}, {0, 270, 1000, 261}, {0, 539, 1000, 261}},
         {{0, 686}}},
        {"rows, minimums cannot fit",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 400}, {0, 270, 1000, 400}, {0, 400, 1000, 400}},
         {{0, 400}, {0, 400}, {0, 400}}},
        {"columns 3, one tile needs width",
         Layout::columns,
         with([](auto& s) { s.columns = 3; }),
         3,
         {{0, 0, 600, 800}, {608, 0, 192, 800}, {808, 0, 192, 800}},
         {{600, 0}}},
        {"rows, minimums beyond the count are ignored",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 142}, {0, 150, 1000, 500}, {0, 658, 1000, 142}},
         {{0, 0}, {0, 500}, {0, 0}, {0, 790}}},
        {"rows, only a minimum beyond the count",
         Layout::rows,
         base_settings(),
         3,
         {{0, 0, 1000, 262}, {0, 270, 1000, 261}, {0, 539, 1000, 261}},
         {{0, 0}, {0, 0}, {0, 0}, {0, 790}}},
        {"tall, main window needs width",
         Layout::tall,
         base_settings(),
         3,
         {{0, 0, 700, 800}, {708, 0, 292, 396}, {708, 404, 292, 396}},
         {{700, 0}}},
        {"tall, side window needs width",
         Layout::tall,
         base_settings(),
         2,
         {{0, 0, 292, 800}, {300, 0, 700, 800}},
         {{0, 0}, {700, 0}}},
        {"bsp, last tile needs width",
         Layout::bsp,
         base_settings(),
         3,
         {{0, 0, 292, 800}, {300, 0, 700, 396}, {300, 404, 700, 396}},
         {{0, 0}, {0, 0}, {700, 0}}},
        {"bsp, minimums that exactly fill the width",
         Layout::bsp,
         base_settings(),
         2,
         {{0, 0, 500, 800}, {508, 0, 492, 800}},
         {{500, 0}, {492, 0}}},
        {"grid, tile needs width in its row",
         Layout::grid,
         base_settings(),
         4,
         {{0, 0, 800, 396}, {808, 0, 192, 396}, {0, 404, 496, 396}, {504, 404, 496, 396}},
         {{800, 0}}},
        {"columns, too wide a minimum overlaps, kept inside",
         Layout::columns,
         base_settings(),
         2,
         {{0, 0, 1200, 800}, {504, 0, 496, 800}},
         {{1200, 0}}},
        {"columns, minimum fits when the other keeps 50",
         Layout::columns,
         base_settings(),
         2,
         {{0, 0, 92, 800}, {100, 0, 900, 800}},
         {{0, 0}, {900, 0}}},
        {"columns, too wide a minimum on the right is pushed left",
         Layout::columns,
         base_settings(),
         2,
         {{0, 0, 496, 800}, {40, 0, 960, 800}},
         {{0, 0}, {960, 0}}},
    };
    return all;
}

} // namespace

// The index and the case name are both traced, so a failure names the row and the tile it came
// from.
TEST(Arrange, WorkedCases) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto got = layout::arrange_fitting(c.layout, area, c.count, c.scrolling.focus,
                                                 c.settings, c.scrolling.scroll, c.mins);
        // Stops the test on a wrong size, because the loop below indexes both lists.
        ASSERT_EQ(got.tiles.size(), c.tiles.size());
        for (std::size_t i = 0; i < c.tiles.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got.tiles[i].rect, c.tiles[i]);
            // The expected list is indexed only when it isn't empty; a filled one needs an entry
            // for each tile.
            EXPECT_EQ(got.tiles[i].visible, c.scrolling.visible.empty() || c.scrolling.visible[i]);
        }
        EXPECT_EQ(got.scroll, c.scrolling.new_scroll);
    }
}

// Focus 3 and offset 5 both point past an empty list, so neither may be used as an index or
// carried into the result.
TEST(Arrange, NoTilesGivesNothingAndScrollZero) {
    for (const auto name : EnumNames<Layout>::names) {
        SCOPED_TRACE(name);
        const auto got = layout::arrange(*layout_from_str(name), area, 0, 3, base_settings(), 5);
        EXPECT_TRUE(got.tiles.empty());
        EXPECT_EQ(got.scroll, 0u);
    }
}

// The gap lies between tiles, so a lone tile loses nothing to it. Scrolling is left out of the
// loop because it keeps its column width even for one tile: with the two base columns the tile
// would get half the area, hence the separate call with one column.
TEST(Arrange, OneTileTakesTheWholeArea) {
    for (const Layout l :
         {Layout::bsp, Layout::columns, Layout::rows, Layout::tall, Layout::grid}) {
        SCOPED_TRACE(to_str(l));
        const auto got = layout::arrange(l, area, 1, std::nullopt, base_settings(), 0);
        ASSERT_EQ(got.tiles.size(), 1u);
        EXPECT_EQ(got.tiles[0], (ArrangedTile{area, true}));
    }
    const auto one_column =
        layout::arrange(Layout::scrolling, area, 1, 0, with([](auto& s) { s.columns = 1; }), 0);
    EXPECT_EQ(one_column.tiles.at(0).rect, area);
}

// Growing the area by half the gap and shrinking the tile again must cancel out, even where the
// sums in between exceed 32 bits.
TEST(Arrange, HugeGapLeavesALoneTileTheWholeArea) {
    const auto got = layout::arrange(Layout::rows, area, 1, std::nullopt,
                                     with([](auto& s) { s.inner_gap = INT32_MAX; }), 0);
    EXPECT_EQ(got.tiles.at(0).rect, area);
}

// Whatever the input, every counted tile gets a rectangle of at least 1 × 1 and the offset
// stays within the strip.
TEST(Arrange, AnyInputGivesOneTileOfAtLeastOnePointPerWindow) {
    // Passed below as focus, offset, column count and minimum column count, so adding even 1 to it
    // without a limit wraps round to 0.
    constexpr auto big = std::numeric_limits<std::size_t>::max();
    // A single point, an empty area, negative sizes, and two areas at the ends of the coordinate
    // range. The fourth has its right edge at INT32_MAX + 5, which doesn't fit in 32 bits.
    const Rect areas[] = {{0, 0, 1, 1},
                          {0, 0, 0, 0},
                          {10, 10, -50, -80},
                          {INT32_MAX - 5, INT32_MIN, 10, INT32_MAX},
                          {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
    const int32_t gaps[] = {7, INT32_MAX, INT32_MIN};
    // Comparisons such as < are false for NaN, so a limit built from them can let it through,
    // unlike infinity.
    const float ratios[] = {-1.0f, 2.0f, std::nanf(""), std::numeric_limits<float>::infinity()};
    const std::size_t column_counts[] = {0, 3, big};
    // The lists hold at most two entries while counts go up to 7, so this also covers tiles
    // without a minimum of their own.
    const std::vector<MinSize> min_lists[] = {
        {}, {{INT32_MAX, INT32_MAX}, {INT32_MAX, 1}}, {{-5, -5}, {0, 200}}};
    std::vector<ArrangeSettings> settings;
    // 3 gaps × 4 ratios × 3 column counts make 36 settings. With 6 layouts, 5 areas, 3 minimum
    // lists and 3 counts, the check runs 9720 times.
    for (const int32_t gap : gaps)
        for (const float ratio : ratios)
            for (const std::size_t columns : column_counts)
                settings.push_back({columns, big, gap, ratio, Align::center, RowsFrom::left});

    // The fatal assertions return from this lambda, not from the test, so the remaining
    // combinations still run after a failure.
    const auto check = [&](Layout l, const Rect& a, const ArrangeSettings& s,
                           const std::vector<MinSize>& mins, std::size_t count) {
        const auto got = layout::arrange_fitting(l, a, count, big, s, big, mins);
        ASSERT_EQ(got.tiles.size(), count);
        for (const auto& t : got.tiles)
            ASSERT_TRUE(t.rect.w >= 1 && t.rect.h >= 1);
        ASSERT_LE(got.scroll, count);
    };
    for (const auto name : EnumNames<Layout>::names) {
        SCOPED_TRACE(name);
        for (const Rect& a : areas)
            for (const auto& s : settings)
                for (const auto& mins : min_lists)
                    for (const std::size_t count : {1u, 2u, 7u})
                        check(*layout_from_str(name), a, s, mins, count);
    }
}

// With one column and no gap the tiles step by 1000 from INT32_MAX - 2000. Tile 2 lands exactly on
// INT32_MAX, the last x that can be stored; tile 3 would need 1000 more and gets the area's own
// position instead, marked as hidden.
TEST(Arrange, ScrolledOffTileBeyondTheCoordinateRangeStaysAtTheAreaEdge) {
    const Rect far{INT32_MAX - 2000, 0, 1000, 800};
    const auto got = layout::arrange(Layout::scrolling, far, 4, std::nullopt, with([](auto& s) {
                                         s.columns = 1;
                                         s.inner_gap = 0;
                                     }),
                                     0);
    ASSERT_EQ(got.tiles.size(), 4u);
    EXPECT_EQ(got.tiles[2].rect, (Rect{INT32_MAX, 0, 1000, 800}));
    EXPECT_EQ(got.tiles[3].rect, far);
    EXPECT_FALSE(got.tiles[3].visible);
}

// Five tiles can't share one point, so they have to overlap. Only the sizes are checked, not the
// positions.
TEST(Arrange, TinyAreaStillGivesEveryTileAPoint) {
    const auto got =
        layout::arrange(Layout::grid, {0, 0, 1, 1}, 5, std::nullopt, base_settings(), 0);
    ASSERT_EQ(got.tiles.size(), 5u);
    for (const auto& t : got.tiles)
        EXPECT_EQ((std::pair{t.rect.w, t.rect.h}), (std::pair{1, 1}));
}

// Needs that fit are met by fixing those above the even share and dividing the rest again. In the
// cascade, 60 / 3 = 20 fixes the 30; the remaining 30 / 2 = 15 then fixes the 20 and leaves 10. If
// the needs exceed the total, they are dropped for an even split. A need of 0 counts as 1 in that
// sum, so 0, 3, 0 asks for 5 of 3 and each gets 1.
TEST(FitMinSizes, SplitsEvenlyUnlessNeedsFit) {
    struct FitCase {
        const char* name;
        int32_t start;
        int32_t total;
        std::vector<int32_t> needs;
        std::vector<layout::Segment> expected;
    };
    const FitCase fit_cases[] = {
        {"remainder goes to the first", 0, 10, {0, 0, 0}, {{0, 4}, {4, 3}, {7, 3}}},
        {"one need fixed", -4, 808, {108, 508, 108}, {{-4, 150}, {146, 508}, {654, 150}}},
        {"needs cannot all fit", -4, 808, {408, 408, 408}, {{-4, 270}, {266, 269}, {535, 269}}},
        {"fixing cascades", 0, 60, {30, 20, 0}, {{0, 30}, {30, 20}, {50, 10}}},
        {"needs exactly fill the length", 0, 10, {2, 8}, {{0, 2}, {2, 8}}},
        {"free remainder in order", 5, 10, {1, 8}, {{5, 2}, {7, 8}}},
        {"zero needs count 1 towards fitting", 0, 3, {0, 3, 0}, {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const auto& c : fit_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout::fit_min_sizes(c.start, c.total, c.needs), c.expected);
    }
}

// These are the cells before the gap is cut out, so neighbours touch: the first ends at -4 + 504 =
// 500, where the others begin. Taking 4 points off each side gives the tiles of the three-tile bsp
// case.
TEST(SplitArea, GivesEdgeToEdgeCellsOfTheWorkingArea) {
    const std::vector<Rect> expected{{-4, -4, 504, 808}, {500, -4, 504, 404}, {500, 400, 504, 404}};
    EXPECT_EQ(layout::split_area(Layout::bsp, {-4, -4, 1008, 808}, 3, base_settings(), {}, 4, 0),
              expected);
}

// The order is part of the check, since the same list appears in the error message. Parsing
// neither trims nor ignores case, so a near miss is reported with the text as it was given.
TEST(LayoutNames, ParseExactlyAndPrintInOrder) {
    EXPECT_EQ(joined_names<Layout>(), "bsp, columns, rows, tall, grid, scrolling");
    EXPECT_EQ(layout_from_str("scrolling"), Layout::scrolling);
    EXPECT_EQ(to_str(Align::center), "center");
    EXPECT_EQ(to_str(RowsFrom::right), "right");
    for (const char* bad : {"BSP", " tall", "grid ", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(
            layout_from_str(bad).error(),
            fmt::format("`{}` is not a layout (bsp, columns, rows, tall, grid, scrolling)", bad));
    }
}
