// The status item's own windows as drawn: the button's size and title, the popup's rows,
// what a point picks and the hover, the tooltip's lines, and where each window goes.
#include "app/bar/status_host.hpp"
#include "tests/support/bar/recording_painter.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace pallwick;
using namespace pallwick::mac::bar::status::host;
using pallwick::testing::Painted;
using pallwick::testing::RecordingPainter;
using platform::Box;

namespace {

// The smallest connected state: one monitor with one workspace called "main". An absent StateView,
// which some cases pass instead, stands for not being connected.
StateView running(std::optional<std::string> update = std::nullopt, bool paused = false) {
    StateView state;
    state.monitors.emplace_back().workspaces.emplace_back().name = "main";
    state.update = std::move(update);
    state.paused = paused;
    return state;
}

// `n` times "abcd", a space between.
std::string words(int n) {
    // The result has 5n − 1 characters, which the width sums below use: 13 words are 64
    // characters, 20 are 99 and 30 are 149.
    std::string out;
    for (int i = 0; i < n; ++i)
        out += i ? " abcd" : "abcd";
    return out;
}

const Palette colours = palette_of(config::Bar{});

// As many lines as a tooltip takes, the last one marking the cut.
std::vector<std::string> cut(const std::string& line) {
    // The mark takes one of the allowed lines, so it replaces text and doesn't add a line.
    std::vector<std::string> lines(most_tip_lines - 1, line);
    lines.emplace_back(cut_mark);
    return lines;
}

// The middle of a row is clear of its edges, which belong to one neighbour or the other.
double centre_y(const Row& row) {
    return row.box.y + row.box.h / 2;
}

} // namespace

TEST(BarStatusHost, ButtonFitsItsTitleOnOneBoundedLine) {
    struct Case {
        const char* name;
        // The three values are whether the glyph is filled, the title, and whether the image
        // stands alone.
        Button button;
        double width;
        std::string shown; // empty: the glyph alone
    };
    // The recording painter measures text at 7 points a character less 0.5, and the layout rounds
    // up. "a b" is 3 × 7 − 0.5 = 20.5, so 21, and 6 + 18 + 4 + 21 + 6 = 55. Without a title the
    // gap of 4 goes too: 6 + 18 + 6 = 30.
    const std::vector<Case> cases = {
        {"glyph alone", {true, "", true}, 30, ""},
        {"image only keeps the glyph alone", {true, "main", true}, 30, ""},
        // 6 + 18 glyph + 4 + ceil(4 × 7 − 0.5) + 6
        {"a name", {false, "main", false}, 62, "main"},
        {"a line break", {false, "a\nb", false}, 55, "a b"},
        {"ten thousand characters",
         {false, std::string(10'000, 'x'), false},
         6 + 18 + 4 + longest_title + 6,
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter painter;
        const auto layout = layout_button(painter, c.button, 24);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, 24);
        mac::draw::paint(painter, button_ops(c.button, layout, colours), std::nullopt);
        // The glyph is three tiles, painted as rounded fills when filled and as strokes when not,
        // so one kind is counted according to the button.
        EXPECT_EQ(
            painter.of(c.button.filled ? Painted::Kind::Rounded : Painted::Kind::Stroked).size(),
            3u);
        const auto texts = painter.of(Painted::Kind::Text);
        if (c.shown.empty()) {
            EXPECT_TRUE(texts.empty());
            continue;
        }
        ASSERT_EQ(texts.size(), 1u);
        // Comparing the beginning alone lets the ten-thousand-character case pass wherever its
        // title is cut; its width is held by the check against longest_title.
        EXPECT_EQ(texts[0].text.substr(0, c.shown.size()), c.shown);
        EXPECT_EQ(texts[0].text.find('\n'), std::string::npos);
        // The title box ends exactly at the right padding of 6, so a title neither runs into it
        // nor leaves a gap.
        EXPECT_EQ(texts[0].box.x + texts[0].box.w + 6, c.width);
    }
}

TEST(BarStatusHost, ABandLowerThanTheGlyphShrinksItToFit) {
    RecordingPainter painter;
    const auto layout = layout_button(painter, {true, "main", false}, 12);
    // The glyph shrinks from 18 to the band's 12 and is centred in its old 18-wide slot: (18 − 12)
    // / 2 = 3 past the padding of 6.
    EXPECT_EQ(layout.glyph, (Box{6 + 3, 0, 12, 12}));
    EXPECT_EQ(layout.title_box.y + layout.title_box.h, 12);
}

TEST(BarStatusHost, AClickPicksTheEnabledActionRowsByTag) {
    struct Case {
        const char* name;
        std::optional<StateView> state;
        std::optional<std::string> notice;
        // Per row, the tag a click at its middle gives (-1: none).
        std::vector<int64_t> tags;
    };
    // Tags number the action rows from 0 in menu order. A disabled row keeps its number but can't
    // be picked: when not connected, shortcuts would be 0 and gives none, and Settings is still 1.
    const Case cases[] = {
        // Header, update, separator, "Needs attention", the notice, separator, shortcuts,
        // settings, resume, separator, quit.
        {"connected with an update and a notice",
         running("0.4.0", true),
         "boom",
         {-1, 0, -1, -1, -1, -1, 1, 2, 3, -1, 4}},
        // Header, separator, shortcuts (off), settings, pause (off), separator, quit (off).
        {"not connected", std::nullopt, std::nullopt, {-1, -1, -1, 1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter painter;
        const auto menu =
            layout_menu(painter, pallwick::bar::status_menu(c.state, "1.0", c.notice));
        // Fatal, since the loop indexes the expected tags by row.
        ASSERT_EQ(menu.rows.size(), c.tags.size());
        for (std::size_t i = 0; i < menu.rows.size(); ++i) {
            SCOPED_TRACE(i);
            // 20 is well inside the narrowest menu of 160, so the result depends on the row alone.
            EXPECT_EQ(tag_at(menu, 20, centre_y(menu.rows[i])).value_or(-1), c.tags[i]);
        }
        // The menu ends 4 points below its last row, which is the bottom margin that picks
        // nothing.
        EXPECT_EQ(menu.height, menu.rows.back().box.y + menu.rows.back().box.h + 4);
    }
}

TEST(BarStatusHost, ANoticeCutShortShowsItsWholeTextWhenTheRowIsPointedAt) {
    // Cut at 96 characters, then cut by the menu's width alone, then short enough.
    const std::string settings =
        "`pallwick settings` didn't work (exit status 1); run it in a terminal to see why";
    // The three lengths are 149, 80 and 14 characters. The first is over the 96 limit; the second
    // is under it, but at 7 points a character comes to about 560, too wide for the menu; the
    // third fits both ways.
    for (const auto& [text, tip] :
         {std::pair{words(30), true}, std::pair{settings, true}, std::pair{words(3), false}}) {
        SCOPED_TRACE(text);
        RecordingPainter painter;
        const auto menu = layout_menu(painter, pallwick::bar::status_menu(running(), "1.0", text));
        // Header, separator, "Needs attention", the notice.
        const Row& row = menu.rows.at(3);
        // The answer is a row index, given when that row has a tooltip. The tooltip must hold the
        // full text, not the shortened one drawn in the row.
        const auto pointed = tip_row_at(menu, 20, centre_y(row));
        EXPECT_EQ(pointed.has_value(), tip);
        if (pointed) {
            EXPECT_EQ(menu.rows.at(*pointed).tooltip, text);
        }
        for (std::size_t i = 0; i < menu.rows.size(); ++i) {
            // The notice is the one row that may answer; its neighbours must not pick up its
            // tooltip.
            if (i == 3) continue;
            EXPECT_FALSE(tip_row_at(menu, 20, centre_y(menu.rows[i])));
        }
    }
}

TEST(BarStatusHost, RowEdgesAreHalfOpenAndTheMarginsPickNothing) {
    RecordingPainter painter;
    const auto menu = layout_menu(painter, pallwick::bar::status_menu(running(), "1.0", {}));
    // Shortcuts, Settings, Pause follow the header and a separator.
    const Row& shortcuts = menu.rows.at(2);
    const Row& settings = menu.rows.at(3);
    // The rows must touch for the edge cases to mean anything: the point 0.01 above Settings has
    // to fall in Shortcuts and not in a gap.
    ASSERT_EQ(settings.box.y, shortcuts.box.y + shortcuts.box.h);
    struct Case {
        double x, y;
        std::optional<int64_t> tag;
    };
    // A row owns its top and left edges but not its bottom and right ones. At x = 0 and exactly
    // the top of Settings the tag is 1, a hundredth higher it is 0, and at x = width there is
    // none.
    const Case cases[] = {
        {0, settings.box.y, 1},
        {menu.width - 0.01, settings.box.y - 0.01, 0},
        {menu.width, centre_y(settings), std::nullopt},
        {-0.5, centre_y(settings), std::nullopt},
        {20, 1, std::nullopt},                      // the top margin
        {20, menu.height - 1, std::nullopt},        // the bottom margin
        {20, menu.height + 100, std::nullopt},      // below, as a grab reports it
        {20, centre_y(menu.rows[0]), std::nullopt}, // the header
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(tag_at(menu, c.x, c.y), c.tag);
    }
}

TEST(BarStatusHost, TheHoveredRowIsHighlightedAndDisabledRowsAreDim) {
    RecordingPainter painter;
    // Not connected, so the seven rows are header, separator, shortcuts, settings, pause,
    // separator and quit, with Settings the one enabled action, at index 3.
    const auto menu = layout_menu(painter, pallwick::bar::status_menu(std::nullopt, "1.0", {}));
    const auto settings = row_at(menu, 20, centre_y(menu.rows.at(3)));
    ASSERT_EQ(settings, 3u);
    mac::draw::paint(painter, menu_ops(menu, settings, colours), std::nullopt);

    // Rounded boxes are drawn for the hovered row alone, so a second one would mean that another
    // row was highlighted.
    const auto highlights = painter.of(Painted::Kind::Rounded);
    ASSERT_EQ(highlights.size(), 1u);
    EXPECT_EQ(highlights[0].box.y, menu.rows[3].box.y);
    EXPECT_EQ(highlights[0].box.h, menu.rows[3].box.h);

    // Seven rows less two separators leave the five texts counted at the end.
    const auto& header = painter.text("pallwick 1.0 (not running)");
    const auto& off = painter.text("Keyboard shortcuts");
    const auto& hovered = painter.text("Settings");
    // The header can't be chosen and shares the dim colour of a disabled action.
    EXPECT_EQ(off.colour, header.colour);
    EXPECT_NE(hovered.colour, off.colour);
    // The text is drawn over the highlight, so equal colours would make it vanish.
    EXPECT_NE(hovered.colour, highlights[0].colour);
    // Separators are lines, not texts.
    EXPECT_EQ(painter.of(Painted::Kind::Text).size(), 5u);
}

TEST(BarStatusHost, TheMenuWidthFollowsItsWidestRowWithinBounds) {
    struct Case {
        const char* name;
        std::optional<std::string> update;
        double width;
    };
    // For the first case that is 125.5, rounded up to 126, plus 24 = 150, which is raised to the
    // floor of 160. The long version runs into the upper bound instead.
    const Case cases[] = {
        // "Keyboard shortcuts" is the widest text: ceil(18 × 7 − 0.5) + 24 is below the floor.
        {"short texts", std::nullopt, 160},
        {"a ten-thousand-character version", std::string(10'000, '9'), widest_menu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter painter;
        const auto menu =
            layout_menu(painter, pallwick::bar::status_menu(running(c.update), "1.0", {}));
        EXPECT_EQ(menu.width, c.width);
        for (const auto& row : menu.rows)
            EXPECT_EQ(row.box.w, menu.width);
    }
}

// In the size a tray gives: the whole button where it fits, else the glyph in the middle.
TEST(BarStatusHost, InATrayTheButtonTakesTheSizeGiven) {
    RecordingPainter painter;
    const Button named{true, "main", false};
    // The button needs 62 points, as worked out for "main" above, so it fits in 80 and keeps its
    // title, and its width becomes the 80 given, not 62.
    const auto wide = fit_button(painter, named, 80, 24);
    EXPECT_EQ(wide.width, 80);
    EXPECT_EQ(wide.title, "main");
    // 62 doesn't fit in 22, so the title is dropped and the glyph's middle lands at 22 / 2 = 11.
    const auto square = fit_button(painter, named, 22, 22);
    EXPECT_EQ(square.width, 22);
    EXPECT_EQ(square.height, 22);
    EXPECT_EQ(square.title, "");
    EXPECT_EQ(square.glyph.x + square.glyph.w / 2, 11);
}

TEST(BarStatusHost, TheTooltipKeepsItsLinesEachOneBoundedLine) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        double width;
    };
    // Widths are the longest line plus 16 of padding. In "spaces as typed" the middle line has 11
    // characters: 11 × 7 − 0.5 = 76.5, rounded up to 77, and 77 + 16 = 93. At most 464 points of
    // text fit, so 66 characters (462) stay on a line and 67 (469) don't. A text cut to the mark
    // alone is 7 + 16 = 23 wide, and seven line feeds make eight empty lines, the most allowed, 16
    // wide.
    const Case cases[] = {
        {"empty", "", {}, 0},
        // ceil(12 × 7 − 0.5) + 16
        {"one line", "pallwick 1.0", {"pallwick 1.0"}, 100},
        {"two lines", "pallwick 1.0\nUpdate 2", {"pallwick 1.0", "Update 2"}, 100},
        {"a tab", "a\tb", {"a b"}, 37},
        // A configuration problem's caret stays under its column.
        {"spaces as typed",
         "  |\n3 | a =   1\n  |       ^",
         {"  |", "3 | a =   1", "  |       ^"},
         93},
        // A word wider than a line breaks between characters, 66 of 7 points to a line; the
        // last line marks the cut.
        {"ten thousand characters", std::string(10'000, 'y'), cut(std::string(66, 'y')), 478},
        {"a long path",
         "see /" + std::string(99, 'p'),
         {"see", "/" + std::string(65, 'p'), std::string(34, 'p')},
         478},
        {"whole characters", std::string(70, 'a') + "é", {std::string(66, 'a'), "aaaaé"}, 478},
        {"many lines", std::string(10, '\n'), cut(""), 23},
        // 13 words fill ceil(64 × 7 − 0.5) of the 464 points inside the padding.
        {"broken at spaces", words(20), {words(13), words(7)}, 464},
        {"past the last line", words(400), cut("abcd"), 464},
        {"eight lines fit", std::string(7, '\n'), std::vector<std::string>(most_tip_lines), 16},
        // A configuration problem of 12 lines keeps the excerpt of its file it ends with.
        {"a problem's bad line and caret",
         "config not reloaded: pallwick.toml has problems:\n- line 12, column 5: "
         "a long message\n" +
             std::string("a\nb\nc\nd\ne\nf\n") + "   |\n12 | bad = [\n   |     ^",
         {"config not reloaded: pallwick.toml has problems:", "- line 12, column 5: a long message",
          "a", "b", std::string(cut_mark), "   |", "12 | bad = [", "   |     ^"},
         16 + 48 * 7},
        {"an excerpt alone", "  |\n3 | a\n  |   ^", {"  |", "3 | a", "  |   ^"}, 65},
        {"a bar in a line", std::string(8, '\n') + "a | b", cut(""), 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter painter;
        const auto tip = layout_tip(painter, c.text);
        // Fatal, because the expected lines are used as indexes into the result.
        ASSERT_EQ(tip.lines.size(), c.lines.size());
        // Lines are matched by their beginning, so an expected line may give just the start of a
        // long one; the width check below covers the rest of the widest.
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(tip.lines[i].substr(0, c.lines[i].size()), c.lines[i]);
        EXPECT_EQ(tip.width, c.width);
        // Each line takes 18 points and the padding adds 8, but an empty text gives no window at
        // all, not one of height 8.
        EXPECT_EQ(tip.height, c.lines.empty() ? 0 : double(c.lines.size()) * 18 + 8);
        mac::draw::paint(painter, tip_ops(tip, colours), std::nullopt);
        for (const auto& text : painter.of(Painted::Kind::Text))
            EXPECT_LE(text.box.x + text.box.w, tip.width);
    }
}

TEST(BarStatusHost, WindowsStayOnTheirDisplayAndPopupsOpenAwayFromItsEdge) {
    const Box main{0, 0, 1280, 1080};
    struct Case {
        const char* name;
        Box placed;
        Box want;
    };
    // A button's right edge sits 8 points in from its display's: 1280 − 8 − 62 = 1210. It takes
    // the band's place and height when there is one, else 24 at the display's top. A popup lines
    // up its right edge with the item's, 1210 + 62 − 160 = 1112, and opens below at 30 + 24 = 54.
    // If it would pass the bottom it goes above, 1052 − 136 = 916. Results left of or above the
    // display are held at its edge, so 500 − 600 becomes 0.
    const Case cases[] = {
        {"in the band", button_frame(main, Box{0, 25, 1280, 30}, 62), {1210, 25, 62, 30}},
        {"in the strip atop the work area",
         button_frame({0, 40, 1280, 1040}, std::nullopt, 62),
         {1210, 40, 62, 24}},
        {"a display left of the origin",
         button_frame({-800, 0, 800, 600}, std::nullopt, 62),
         {-70, 0, 62, 24}},
        {"wider than the display",
         button_frame({0, 0, 100, 600}, std::nullopt, 274),
         {0, 0, 274, 24}},
        {"menu under an item at the top",
         popup_frame({1210, 30, 62, 24}, 160, 200, main),
         {1112, 54, 160, 200}},
        {"menu held at the left edge",
         popup_frame({10, 0, 30, 24}, 160, 200, main),
         {0, 24, 160, 200}},
        // As in a tray along the bottom: a second click where the item is finds no row.
        {"menu over an item at the bottom",
         popup_frame({1210, 1052, 24, 24}, 160, 136, main),
         {1074, 916, 160, 136}},
        {"tooltip over an item at the bottom of a display right of the main one",
         popup_frame({2500, 1050, 22, 22}, 480, 26, {1280, 0, 1280, 1080}),
         {2042, 1024, 480, 26}},
        {"menu held at the top when no room is above",
         popup_frame({0, 500, 30, 24}, 160, 600, {0, 0, 800, 600}),
         {0, 0, 160, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.placed, c.want);
    }
}
