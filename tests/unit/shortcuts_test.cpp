// The key-binding reference panel's layout: size, columns and pages from the work area, what
// each page lists, the colours, and the rows made from the bindings.
#include "app/switcher/shortcuts.hpp"
#include "core/overloaded.hpp"
#include "tests/support/draw/fixed_measure.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pallwick::mac::shortcuts {
namespace {

using draw::Op;

// The top edge is at 25, not 0, so a position that left out the area's origin would show in the
// expected values.
const Rect work{0, 25, 1440, 900};

TEST(Shortcuts, SizeColumnsAndPagesFollowTheWorkArea) {
    struct Case {
        Rect area;
        std::size_t count;
        Geometry g;
    };
    // One row needs a height of 131 and each further row 27, so ten rows make 131 + 9 × 27 = 374.
    // Two columns of 27 rows hold 54 bindings in 833; the 55th starts a second page, and the page
    // line adds 24, giving 857.
    const Case cases[] = {
        {work, 10, {448, 374, 10, 1, 1, 496, 288}},
        {work, 100, {848, 857, 27, 2, 2, 296, 47}},
        {work, 0, {448, 131, 1, 1, 1, 496, 410}},
        {work, 54, {848, 833, 27, 2, 1, 296, 59}},
        {work, 55, {848, 857, 27, 2, 2, 296, 47}},
        // A tiny area: one row and one column a page, the panel as large as the area allows.
        {{0, 0, 40, 40}, 3, {8, 8, 1, 1, 3, 16, 16}},
        // Odd halves round away from zero.
        {{-101, 0, 501, 501}, 1, {448, 131, 1, 1, 1, -74, 185}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(geometry(c.area, c.count), c.g) << c.count << " in " << c.area.w;
}

// Keys repeat after twelve, so binding 13 is alt+f1 again, but the workspace numbers run on to
// `n`. Tests therefore tell rows apart by their command.
config::Config bindings(std::size_t n) {
    config::Config c;
    for (std::size_t i = 0; i < n; ++i)
        c.bindings.push_back({Hotkey::from_str(fmt::format("alt+f{}", i % 12 + 1)).value(),
                              Command::from_str(fmt::format("workspace {}", i + 1)).value()});
    return c;
}

// Keeps the order of drawing, so an index into the result tells which row a text belongs to.
std::vector<std::string> texts(const std::vector<Op>& ops) {
    std::vector<std::string> out;
    for (const Op& op : ops)
        if (const auto* t = std::get_if<Op::Text>(&op.value)) out.push_back(t->text);
    return out;
}

// Runs the whole path from bindings to drawing: geometry from their number, rows from the config,
// then the layout of one page. The fixed measure keeps text widths the same whatever fonts are
// installed.
std::vector<Op> page_of(const config::Config& config, std::size_t page,
                        std::optional<std::string> held = std::nullopt,
                        std::span<const Hotkey> problems = {}) {
    const Geometry g = geometry(work, config.bindings.size());
    const auto listed = rows(config, problems);
    testing::FixedMeasure measure;
    return layout(Page{g, page, listed, colors(config.bar), font_name(config.bar), held}, measure);
}

TEST(Shortcuts, PagesFillColumnsTopToBottomAndSayWhereTheyAre) {
    const auto config = bindings(100);
    const auto first = texts(page_of(config, 0));
    const auto second = texts(page_of(config, 1));
    // Title, hint, then key and command for each row, then the page line.
    ASSERT_EQ(first.size(), 2 + 2 * 54 + 1);
    // Row r, counted from 0, has its key at 2 + 2r and its command one further. The first command
    // is thus at 3, and that of row 53 at 109.
    EXPECT_EQ(first[3], "workspace 1");
    EXPECT_EQ(first[2 + 2 * 53 + 1], "workspace 54");
    EXPECT_EQ(first.back(), "Page 1 of 2 · click for the next page, or scroll");
    // The second page holds the 46 bindings left over from 100 after 54.
    ASSERT_EQ(second.size(), 2 + 2 * 46 + 1);
    EXPECT_EQ(second[3], "workspace 55");
    EXPECT_EQ(second[2 + 2 * 45 + 1], "workspace 100");
    EXPECT_EQ(second.back(), "Page 2 of 2 · click for the next page, or scroll");

    // Row 28 of a page is the first of the second column: 24 + (848 - 48) / 2 across, at the top.
    const auto ops = page_of(config, 0);
    // Four operations come first: background, border, title and hint. Each row then adds three:
    // the pill, the key and the command. Row 27 therefore starts at 4 + 81 = 85.
    const auto* pill = std::get_if<Op::Fill>(&ops.at(4 + 3 * 27).value);
    ASSERT_NE(pill, nullptr);
    // The widest label, "Alt+F10", is 45.5 points: 46 and 16 make the key column.
    EXPECT_EQ((draw::R{pill->x, pill->y, pill->w, pill->h}), (draw::R{424, 87, 62, 21}));
}

TEST(Shortcuts, AShortListHasOnePageAndTheEmptyOneSaysSo) {
    const auto one_page = page_of(bindings(10), 0);
    const auto listed = texts(one_page);
    EXPECT_EQ(listed.size(), 2 + 2 * 10u) << "no page line";
    EXPECT_EQ(listed[0], "Keyboard shortcuts");
    EXPECT_EQ(listed[1], "Esc to dismiss");
    EXPECT_EQ(listed[2], "Alt+F1") << "keys read as words";

    // Naming a held key changes the hint from pressing Esc to letting go of that key.
    const auto empty = page_of(config::Config{}, 0, "Alt+/");
    EXPECT_EQ(texts(empty),
              (std::vector<std::string>{
                  "Keyboard shortcuts", "Hold Alt+/ · release to dismiss",
                  "No shortcuts configured. Add them under [bindings] in the config file."}));
    // The background and its border cover the panel.
    const Colors c = colors(config::Config{}.bar);
    // Coordinates are relative to the panel, so it starts at 0, 0 and not at its place on the
    // screen.
    EXPECT_EQ(empty.at(0), (Op{Op::Fill{0, 0, 448, 131, 12, c.background}}));
    EXPECT_EQ(empty.at(1), (Op{Op::Border{0, 0, 448, 131, 12, 1, c.border}}));
}

TEST(Shortcuts, KeyColumnFitsTheWidestLabelWithinLimits) {
    // The fixed measure makes a label of n characters 6.5 n points wide at size 13.
    struct Case {
        std::string key;
        double k;
    };
    const Geometry g = geometry(work, 1);
    // The pill is the label's width plus 16, kept between 44 and 170. Two characters give 13 + 16
    // = 29, raised to 44; twelve give 78 + 16 = 94; forty give 260 + 16 = 276, cut to 170.
    for (const Case& c :
         {Case{"F1", 44}, Case{std::string(12, 'k'), 94}, Case{std::string(40, 'k'), 170}}) {
        const Row row{c.key, "retile", false};
        testing::FixedMeasure measure;
        const auto ops =
            layout(Page{g, 0, std::span(&row, 1), {}, std::nullopt, std::nullopt}, measure);
        const auto& pill = std::get<Op::Fill>(ops.at(4).value);
        EXPECT_EQ(pill.w, c.k) << c.key;
        const auto& key = std::get<Op::Text>(ops.at(5).value);
        EXPECT_EQ(key.w, c.k - 8);
        EXPECT_EQ(key.align, draw::Align::centre);
        const auto& command = std::get<Op::Text>(ops.at(6).value);
        // The command starts 12 after the pill and ends 12 before the column does. With a pill of
        // 44 it begins at 80 and is 332 wide, ending at 412 in a column that ends at 424.
        EXPECT_EQ(command.x, 24 + c.k + 12);
        EXPECT_EQ(command.w, 400 - c.k - 24);
    }
}

TEST(Shortcuts, RowsNameConfiguredAppsAndMarkProblemKeys) {
    config::Config config;
    config.apps["app-1"] = switcher::App{.name = "Mail"};
    for (const auto& [key, text] :
         {std::pair{"alt+m", "app app-1"}, {"alt+n", "app app-2"}, {"alt+/", "shortcuts"}})
        config.bindings.push_back({Hotkey::from_str(key).value(), Command::from_str(text).value()});
    // A copy with its own storage, because the spans below point at it and it has to outlive them.
    const Hotkey taken = config.bindings[2].hotkey;
    const auto listed = rows(config, std::span(&taken, 1));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].command, "app Mail");
    EXPECT_EQ(listed[1].command, "app app-2") << "an id [apps] lacks stays as written";
    EXPECT_EQ(listed[2], (Row{taken.label(), "shortcuts", true}));
    EXPECT_FALSE(listed[0].unavailable);

    const auto ops = page_of(config, 0, std::nullopt, std::span(&taken, 1));
    const Colors c = colors(config.bar);
    // The third row is index 2, so its pill is at 4 + 6 = 10, its key at 11 and its command at 12.
    // Index 5, checked last, is the key of the first row, which has no problem and keeps the
    // accent colour.
    const auto& key = std::get<Op::Text>(ops.at(4 + 3 * 2 + 1).value);
    const auto& command = std::get<Op::Text>(ops.at(4 + 3 * 2 + 2).value);
    EXPECT_EQ(command.text, "shortcuts (unavailable)");
    EXPECT_EQ(command.color, c.dim);
    EXPECT_EQ(key.color, c.dim);
    EXPECT_EQ(std::get<Op::Text>(ops.at(5).value).color, c.accent);
}

TEST(Shortcuts, MixedColoursRoundHalfAwayFromZero) {
    EXPECT_EQ(mix(0x000000, 0xffffff, 0.16), 0x292929u); // 40.8
    EXPECT_EQ(mix(0xffffff, 0x000000, 0.09), 0xe8e8e8u); // 232.05
    EXPECT_EQ(mix(0x000000, 0x050000, 0.5), 0x030000u);  // 2.5 goes up
    // Each channel is mixed and rounded separately: 28 + 0.16 × 171 = 55.36 gives 0x37, 59.52
    // gives 0x3c and 62.84 gives 0x3f.
    EXPECT_EQ(mix(0x1c2023, 0xc7ccd1, 0.16), 0x373c3fu);
    config::Bar bar;
    // A name of nothing but spaces counts as no font at all.
    bar.font = "  ";
    EXPECT_EQ(font_name(bar), std::nullopt);
    bar.font = "JetBrains Mono";
    EXPECT_EQ(font_name(bar), "JetBrains Mono");
}

} // namespace
} // namespace pallwick::mac::shortcuts
