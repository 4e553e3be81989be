/*
 * Tests how raw monitor readings become the sorted list of monitors with unique keys, rectangles,
 * work areas and identities. For RandR input, randr() and edid() build a RandrReading,
 * displays::reading_from turns it into a Reading, and monitors::enumerate_from makes the list; a
 * few tests fill a Reading by hand to reach fractions or the empty case. Expected rectangles count
 * from the main display's top-left corner, with y growing downwards. A null Bar leaves the work
 * areas without a band or status strip, while a Bar cuts both where they apply. The EDID readers
 * and the small helpers are also tested directly.
 */
#include "app/services/monitors.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace displays = pallwick::platform::displays;
namespace monitors = pallwick::mac::monitors;
using pallwick::MonitorSpec;
using pallwick::Rect;
using pallwick::config::Bar;
using pallwick::config::BarPosition;

// An EDID block with vendor, product, serial and an optional display product name.
std::string edid(uint16_t vendor, uint16_t product, uint32_t serial, std::string name = {}) {
    // Bytes 0 and 7 stay zero around the six 0xff bytes, which together make the fixed EDID
    // header. The checksum in byte 127 is left at zero too, so a reader that verified it would
    // turn these blocks down.
    std::string e(128, '\0');
    for (int i = 1; i < 7; ++i)
        e[size_t(i)] = '\xff';
    // The vendor is stored high byte first, the product and the serial low byte first: vendor
    // 0x10ac becomes 10 ac, while product 0xa0c4 becomes c4 a0.
    e[8] = char(vendor >> 8), e[9] = char(vendor & 0xff);
    e[10] = char(product & 0xff), e[11] = char(product >> 8);
    for (int i = 0; i < 4; ++i)
        e[size_t(12 + i)] = char((serial >> (8 * i)) & 0xff);
    if (!name.empty()) {
        // The first 18-byte descriptor starts at byte 54. Its leading zeros mark it as a display
        // descriptor, tag 0xfc makes it the product name, and the text starts five bytes in. It
        // has room for 13 bytes including the newline that ends it, so a name passed here can have
        // at most 12 characters.
        e[54 + 3] = '\xfc';
        name += '\n';
        // As many bytes are replaced as are written, so the block keeps its length of 128.
        e.replace(54 + 5, name.size(), name);
    }
    return e;
}

// A monitor with one output of the same id that shows the same rectangle.
struct Mon {
    std::string name;
    Rect rect;
    uint32_t output = 0; // 0: a monitor without an output
    bool primary = false;
    std::string edid = {};
};

// Builds the reading in the order given, which lets a test list monitors out of sequence and see
// them sorted. The work area is one rectangle for the whole desktop, in the same coordinates as
// the monitors; without one, nothing is cut from their frames.
displays::RandrReading randr(const std::vector<Mon>& mons,
                             std::optional<Rect> workarea = std::nullopt) {
    displays::RandrReading r;
    r.workarea = workarea;
    for (const auto& m : mons) {
        r.monitors.push_back({m.name, m.primary, m.rect, {}});
        // Such a monitor gets an empty output list and adds no output record, so an id can reach
        // it only through another output with the same rectangle.
        if (m.output == 0) continue;
        r.monitors.back().outputs.push_back(m.output);
        r.outputs.push_back({m.output, m.rect, m.edid});
    }
    return r;
}

// What one list entry must be: the key after duplicates are numbered, and the rectangle after the
// main display's corner has moved to the origin.
struct Expect {
    std::string key;
    Rect rect;
    bool primary;
};

struct OrderCase {
    const char* name;
    displays::RandrReading reading;
    std::vector<Expect> expected;
};

class Ordering : public testing::TestWithParam<OrderCase> {};

// The position in the list is part of what is checked, so expected entries stand in sorted order,
// not in the order of the reading. The size is asserted first because the loop indexes the
// expected entries by the list's length.
TEST_P(Ordering, SortsTopRowFirstThenLeftToRightWithUniqueKeys) {
    const auto list = monitors::enumerate_from(displays::reading_from(GetParam().reading), nullptr);
    ASSERT_EQ(list.size(), GetParam().expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].key, GetParam().expected[i].key);
        EXPECT_EQ(list[i].rect, GetParam().expected[i].rect);
        EXPECT_EQ(list[i].primary, GetParam().expected[i].primary);
    }
}

// Sorting goes by y first and x second, on rectangles already moved to the main display's corner.
// With MAIN at 1280,0 as primary, LEFT at 0,200 becomes -1280,200 and comes after MAIN, whose y is
// smaller, although LEFT lies further left. Without a primary, the first sorted monitor is main:
// HIGH at 800,100 moves to 0,0 and LOW at 0,500 to -800,400. The first of several equal names
// keeps it plain and later ones get #2, #3 and so on, in sorted order.
INSTANTIATE_TEST_SUITE_P(
    Monitors, Ordering,
    testing::Values(
        OrderCase{
            "side_by_side_whatever_randr_order",
            randr({{"RIGHT", {1920, 0, 1920, 1080}, 2}, {"LEFT", {0, 0, 1920, 1080}, 1, true}}),
            {{"LEFT", {0, 0, 1920, 1080}, true}, {"RIGHT", {1920, 0, 1920, 1080}, false}}},
        OrderCase{"left_of_primary_is_negative_and_above_comes_first",
                  randr({{"MAIN", {0, 0, 1440, 900}, 1, true},
                         {"WEST", {-1920, 0, 1920, 1080}, 2},
                         {"NORTH", {0, -1080, 1920, 1080}, 3}}),
                  {{"NORTH", {0, -1080, 1920, 1080}, false},
                   {"WEST", {-1920, 0, 1920, 1080}, false},
                   {"MAIN", {0, 0, 1440, 900}, true}}},
        OrderCase{
            "same_edid_names_get_numbered",
            randr(
                {{"DP-1", {0, 0, 1920, 1080}, 1, true, edid(0x10ac, 0xa0c4, 7, "DELL U2720Q")},
                 {"DP-2", {1920, 0, 1920, 1080}, 2, false, edid(0x10ac, 0xa0c4, 8, "DELL U2720Q")},
                 {"DP-3",
                  {3840, 0, 1920, 1080},
                  3,
                  false,
                  edid(0x10ac, 0xa0c4, 9, "DELL U2720Q")}}),
            {{"DELL U2720Q", {0, 0, 1920, 1080}, true},
             {"DELL U2720Q#2", {1920, 0, 1920, 1080}, false},
             {"DELL U2720Q#3", {3840, 0, 1920, 1080}, false}}},
        OrderCase{"without_a_primary_monitor_the_first_sorted_is_main",
                  randr({{"B", {1280, 0, 1280, 1024}, 2}, {"A", {0, 0, 1280, 1024}, 1}}),
                  {{"A", {0, 0, 1280, 1024}, true}, {"B", {1280, 0, 1280, 1024}, false}}},
        OrderCase{"blank_name_is_named_by_size",
                  randr({{" \t", {0, 0, 1920, 1080}, 1, true}}),
                  {{"Display 1920x1080", {0, 0, 1920, 1080}, true}}},
        OrderCase{
            "primary_on_the_right_is_at_the_origin",
            randr({{"LEFT", {0, 200, 1280, 1024}, 1}, {"MAIN", {1280, 0, 2560, 1440}, 2, true}}),
            {{"MAIN", {0, 0, 2560, 1440}, true}, {"LEFT", {-1280, 200, 1280, 1024}, false}}},
        // A monitor made primary by hand, without an output, is the main display: the one at the
        // origin, whatever output the system calls primary.
        OrderCase{"a_primary_monitor_without_an_output_is_main",
                  randr({{"Top", {0, 0, 1280, 1080}, 1}, {"Right", {640, 0, 640, 540}, 0, true}}),
                  {{"Top", {-640, 0, 1280, 1080}, false}, {"Right", {0, 0, 640, 540}, true}}},
        OrderCase{"without_a_primary_the_first_sorted_is_at_the_origin",
                  randr({{"LOW", {0, 500, 800, 600}, 1}, {"HIGH", {800, 100, 800, 600}, 2}}),
                  {{"HIGH", {0, 0, 800, 600}, true}, {"LOW", {-800, 400, 800, 600}, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hardware text is vendor, product and serial in lower-case hex without leading zeros, so
// product 0x0a0c reads a0c. The second monitor has no output, and no output shows its rectangle
// either, so the name is all it has.
TEST(Monitors, IdentityHoldsNameAndHardwareTextAndAMonitorWithoutOutputOnlyItsName) {
    const auto reading =
        randr({{"DP-1", {0, 0, 1920, 1080}, 0x41, true, edid(0x10ac, 0x0a0c, 0x1234)},
               {"virtual", {1920, 0, 800, 600}, 0}});
    const auto list = monitors::enumerate_from(displays::reading_from(reading), nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].identity, (std::vector<std::string>{"DP-1", "10ac:a0c:1234"}));
    EXPECT_EQ(list[1].identity, (std::vector<std::string>{"virtual"}));
    EXPECT_FALSE(list[1].primary);
}

// A monitor made with `--setmonitor NAME geometry none` has no output; it takes the id of the
// active display that shows exactly its rectangle.
TEST(Monitors, MonitorWithoutOutputTakesTheIdOfTheDisplayWithItsBounds) {
    auto reading = randr({{"whole", {0, 0, 1920, 1080}, 0}});
    // The output is added by hand because randr() makes one only together with a monitor that
    // lists it. Here the equal rectangle is the sole link between the two.
    reading.outputs.push_back({7, Rect{0, 0, 1920, 1080}, edid(0x1e6d, 0x5b11, 1)});
    const auto list = monitors::enumerate_from(displays::reading_from(reading), nullptr);
    ASSERT_EQ(list.size(), 1u);
    // Nothing was marked primary, so the only monitor, being the first sorted, becomes the main
    // one.
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].identity, (std::vector<std::string>{"whole", "1e6d:5b11:1"}));
}

// Work areas and the active displays' bounds move with the main display's corner too, so a
// monitor without output still finds the display with its bounds.
TEST(Monitors, WorkAreasAndDisplayBoundsMoveWithTheOrigin) {
    // MAIN's corner at 1280,100 is subtracted from everything. LEFT lands at -1280,-100, and the
    // work area becomes -1280,-100 with its size unchanged, so its bottom edge is at -100 + 1150 =
    // 1050.
    auto reading = randr({{"LEFT", {0, 0, 1280, 1024}, 1, false, edid(0x10ac, 1, 5)},
                          {"MAIN", {1280, 100, 1920, 1080}, 2, true}},
                         Rect{0, 0, 3200, 1150});
    reading.monitors.push_back({"easel", false, Rect{0, 0, 1280, 1024}, {}});
    const auto list = monitors::enumerate_from(displays::reading_from(reading), nullptr);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].rect, (Rect{-1280, -100, 1280, 1024}));
    // LEFT ends at -100 + 1024 = 924, above the work area's bottom edge at 1050, so nothing is cut
    // from it.
    EXPECT_EQ(list[0].work, list[0].rect);
    // The easel monitor has LEFT's rectangle and no output. If only the monitors were moved and
    // not the displays' bounds, the two would no longer match and the hardware text would be
    // absent.
    EXPECT_EQ(list[1].identity, (std::vector<std::string>{"easel", "10ac:1:5"}));
    EXPECT_EQ(list[2].rect, (Rect{0, 0, 1920, 1080}));
    // MAIN reaches down to 1080 but the work area ends at 1050, which leaves 1050 of its height.
    EXPECT_EQ(list[2].work, (Rect{0, 0, 1920, 1050}));
    EXPECT_TRUE(list[2].primary);
}

// Only the first 16 active displays are asked for, so a monitor that matches the 17th by its
// bounds finds no display id there.
TEST(Monitors, OnlySixteenActiveDisplaysAreMatchedByBounds) {
    displays::RandrReading reading;
    // The outputs stand side by side without overlap, so each rectangle fits exactly one id. Id 16
    // starts at 1600 and shows up as 10 in the hex text; id 17 starts at 1700 and is past the
    // limit.
    for (uint32_t id = 1; id <= 17; ++id)
        reading.outputs.push_back(
            {id, Rect{int32_t(id) * 100, 0, 100, 100}, edid(0x10ac, uint16_t(id), id)});
    reading.monitors.push_back({"sixteenth", true, Rect{1600, 0, 100, 100}, {}});
    reading.monitors.push_back({"seventeenth", false, Rect{1700, 0, 100, 100}, {}});
    const auto list = monitors::enumerate_from(displays::reading_from(reading), nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].identity, (std::vector<std::string>{"sixteenth", "10ac:10:10"}));
    EXPECT_EQ(list[1].identity, (std::vector<std::string>{"seventeenth"}));
}

// One bar setting on a single 1000x800 monitor at the origin, with the work area expected after
// the cuts. system_tray comes last with a default, so cases that don't need it can leave it out.
struct BandCase {
    const char* name;
    bool enabled;
    BarPosition position;
    uint32_t height;
    bool autohide;
    std::optional<Rect> workarea;
    Rect expected_work;
    bool system_tray = false;
};

class BarBand : public testing::TestWithParam<BandCase> {};

TEST_P(BarBand, IsCutFromTheWorkArea) {
    const BandCase& c = GetParam();
    auto reading = displays::reading_from(randr({{"M", {0, 0, 1000, 800}, 1, true}}, c.workarea));
    // Both flags are set on the converted reading, so the case decides them whatever reading_from
    // put there.
    reading.menu_bar_autohides = c.autohide;
    reading.system_tray = c.system_tray;
    Bar bar;
    bar.enabled = c.enabled;
    bar.position = c.position;
    bar.height = c.height;
    const auto list = monitors::enumerate_from(reading, &bar);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].work, c.expected_work);
    // The bar takes space from the work area alone; the monitor's own rectangle must stay whole.
    EXPECT_EQ(list[0].rect, (Rect{0, 0, 1000, 800}));
}

// A work area that starts 25 points down stands for a menu bar that shows.
constexpr Rect menu_bar_area{0, 25, 1000, 775};

// The desktop's work area is applied first, then a 24-point status strip at the top unless the
// band is there or a system tray exists, then the band. With the menu bar showing, auto goes to
// the bottom: the top is 25 + 24 = 49 and the height 800 - 49 - 30 = 721. With autohide the 25
// points are still cut, but auto picks the top: 25 + 30 = 55. A band is limited to half the
// monitor, 400 points, so the huge one at the bottom leaves 800 - 24 - 400 = 376.
INSTANTIATE_TEST_SUITE_P(
    Monitors, BarBand,
    testing::Values(
        BandCase{"auto_with_menu_bar_goes_bottom",
                 true,
                 BarPosition::auto_,
                 30,
                 false,
                 menu_bar_area,
                 {0, 49, 1000, 721}},
        BandCase{"auto_with_hidden_menu_bar_goes_top",
                 true,
                 BarPosition::auto_,
                 30,
                 true,
                 menu_bar_area,
                 {0, 55, 1000, 745}},
        BandCase{"auto_without_menu_bar_goes_top",
                 true,
                 BarPosition::auto_,
                 30,
                 false,
                 std::nullopt,
                 {0, 30, 1000, 770}},
        BandCase{"top", true, BarPosition::top, 30, false, std::nullopt, {0, 30, 1000, 770}},
        // Without a band along the top, the status item keeps a strip there.
        BandCase{"bottom", true, BarPosition::bottom, 40, false, std::nullopt, {0, 24, 1000, 736}},
        BandCase{"taller_than_half_cuts_half",
                 true,
                 BarPosition::top,
                 700,
                 false,
                 std::nullopt,
                 {0, 400, 1000, 400}},
        BandCase{"huge_height_saturates_to_half",
                 true,
                 BarPosition::bottom,
                 4000000000u,
                 false,
                 std::nullopt,
                 {0, 24, 1000, 376}},
        BandCase{"disabled_cuts_the_status_strip_only",
                 false,
                 BarPosition::top,
                 30,
                 false,
                 menu_bar_area,
                 {0, 49, 1000, 751}},
        BandCase{"work_area_elsewhere_leaves_the_frame",
                 true,
                 BarPosition::bottom,
                 0,
                 false,
                 Rect{5000, 0, 100, 100},
                 {0, 24, 1000, 776}},
        // The desktop's system tray holds the status item: no strip is kept for it.
        BandCase{"system_tray_takes_the_status_strips_place",
                 true,
                 BarPosition::bottom,
                 30,
                 false,
                 std::nullopt,
                 {0, 0, 1000, 770},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Monitors, TheStatusStripIsKeptOnTheMainDisplayOnly) {
    const auto reading = displays::reading_from(
        randr({{"RIGHT", {1000, 0, 1000, 800}, 2, true}, {"LEFT", {0, 0, 1000, 800}, 1}}));
    // The bar's enabled field keeps its default, which must be on for the 30 points to be cut
    // below.
    Bar bar;
    bar.position = BarPosition::bottom;
    bar.height = 30;
    const auto list = monitors::enumerate_from(reading, &bar);
    ASSERT_EQ(list.size(), 2u);
    // Each display loses the band, 800 - 30 = 770, but only the main one loses the strip too: 800
    // - 24 - 30 = 746. LEFT comes first since it lies at x = -1000 once RIGHT is at the origin.
    EXPECT_EQ(list[0].work, (Rect{-1000, 0, 1000, 770}));
    EXPECT_TRUE(list[1].primary);
    EXPECT_EQ(list[1].work, (Rect{0, 24, 1000, 746}));
}

// Without a work area the visible frame equals the frame, so no menu bar is seen. Starting 25
// points lower makes it show, and the autohide flag overrules that same geometry.
TEST(Monitors, MenuBarShowsWhenSomeVisibleFrameTopLiesBelowTheFrameTop) {
    auto plain = displays::reading_from(randr({{"M", {0, 0, 1000, 800}, 1, true}}));
    EXPECT_FALSE(monitors::menu_bar_showing_in(plain));
    auto cut = displays::reading_from(randr({{"M", {0, 0, 1000, 800}, 1, true}}, menu_bar_area));
    EXPECT_TRUE(monitors::menu_bar_showing_in(cut));
    cut.menu_bar_autohides = true;
    EXPECT_FALSE(monitors::menu_bar_showing_in(cut));
}

// An empty reading has no first screen to flip or shift against, so it must be accepted before
// either is tried.
TEST(Monitors, NoScreensGiveAnEmptyList) {
    EXPECT_TRUE(monitors::enumerate_from(displays::Reading{}, nullptr).empty());
}

// Frames arrive with fractions from the bottom-left world; they round half away from zero.
TEST(Monitors, FractionalFramesRoundAndFlipAgainstTheFirstScreen) {
    displays::Reading reading;
    // Each screen gives its frame, its visible frame and its number, with y growing upwards. The
    // visible frame ends 25 below the frame's top: 900 - (0 + 875) = 25 once flipped.
    reading.screens.push_back({"A", {0, 0, 1440, 900}, {0, 0, 1440, 875}, 1});
    reading.screens.push_back({"B", {1440.5, -179.5, 1920, 1080}, {1440.5, -179.5, 1920, 1080}, 2});
    const auto list = monitors::enumerate_from(reading, nullptr);
    ASSERT_EQ(list.size(), 2u);
    // y' = 900 - (-179.5 + 1080) = -0.5, which rounds to -1 and puts B in the top row.
    EXPECT_EQ(list[0].rect, (Rect{1441, -1, 1920, 1080}));
    // The first screen of the reading is main and the flip is made against its height, even though
    // sorting puts it second.
    EXPECT_EQ(list[1].rect, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(list[1].work, (Rect{0, 25, 1440, 875}));
    EXPECT_TRUE(list[1].primary);
}

// A number is an id only if it is above zero and fits 32 bits. 1 << 32 must be refused before it
// is narrowed, since its low 32 bits are all zero.
TEST(Monitors, ScreenNumberZeroMeansNoDisplayId) {
    EXPECT_EQ(monitors::screen_number({"A", {}, {}, std::nullopt}), std::nullopt);
    EXPECT_EQ(monitors::screen_number({"A", {}, {}, 0}), std::nullopt);
    EXPECT_EQ(monitors::screen_number({"A", {}, {}, int64_t{1} << 32}), std::nullopt);
    EXPECT_EQ(monitors::screen_number({"A", {}, {}, 0x41}), 0x41u);
}

// Converting a double that is NaN or out of range to an integer is undefined in C++, so such
// values need handling before the cast: NaN gives 0, and values too large or small give the
// nearest limit.
TEST(Monitors, ToPointsRoundsHalfAwayFromZeroAndSaturates) {
    const std::pair<double, int32_t> cases[] = {
        {100.5, 101},
        {-0.5, -1},
        {2.4999, 2},
        {std::nan(""), 0},
        {1e12, std::numeric_limits<int32_t>::max()},
        {-1e12, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(monitors::to_points(in), out) << in;
}

// Each altered list is a new copy of the base and differs in one thing, so a failure points at
// that comparison. The empty list checks that the lengths are compared as well.
TEST(Monitors, SameMonitorsComparesEveryField) {
    const auto base = monitors::enumerate_from(
        displays::reading_from(randr({{"M", {0, 0, 1000, 800}, 1, true}})), nullptr);
    EXPECT_TRUE(monitors::same_monitors(base, base));
    auto work = base;
    work[0].work.h -= 60; // only the Dock changed
    EXPECT_FALSE(monitors::same_monitors(base, work));
    auto ids = base;
    ids[0].identity.push_back("x");
    EXPECT_FALSE(monitors::same_monitors(base, ids));
    EXPECT_FALSE(monitors::same_monitors(base, {}));
}

TEST(Edid, ReadsNumbersAndNameAndRejectsOtherBytes) {
    // The serial's four bytes all differ, so reading them in the wrong order would give another
    // number.
    const auto hw = displays::hardware_from_edid(edid(0x10ac, 0xa0c4, 0x4c4b4a49, "U2720Q"));
    ASSERT_TRUE(hw);
    EXPECT_EQ(hw->vendor, 0x10acu);
    EXPECT_EQ(hw->model, 0xa0c4u);
    EXPECT_EQ(hw->serial, 0x4c4b4a49u);
    EXPECT_EQ(displays::name_from_edid(edid(1, 2, 3, "U2720Q")), "U2720Q");
    EXPECT_EQ(displays::name_from_edid(edid(1, 2, 3)), "");
    // The first block has the right length but the wrong header; the second has the right header
    // but is cut to 100 bytes. Both must give no result.
    EXPECT_FALSE(displays::hardware_from_edid(std::string(128, 'x')));
    EXPECT_FALSE(displays::hardware_from_edid(edid(1, 2, 3).substr(0, 100)));
}

} // namespace
