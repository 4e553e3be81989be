// The bar view's drawing pass, click ranges and hover, on the recording painter.
#include "app/bar/view.hpp"
#include "tests/support/bar/recording_painter.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace pallwick;
using namespace pallwick::mac::bar;
using namespace pallwick::mac::bar::view;
using pallwick::testing::Painted;
using pallwick::testing::RecordingPainter;
using Kind = Target::Kind;

namespace {

// The recording painter gives each character the same width, so expected text widths can be
// written as a character count times this.
constexpr double char_width = RecordingPainter::char_width;
// The gear stands a point taller than the default 13-point font.
constexpr double gear_points = 14;

// Icons by path, each loaded once per theme: the loads are counted.
struct Icons {
    std::map<std::string, int> loads;
    // The image's address serves only as a key; the map doesn't keep the image alive.
    std::map<const platform::Image*, std::string> paths;
};

// The font check accepts any name, so the configured font is used. `icons` may be null when a test
// doesn't count loads; the loader holds a shared pointer, so the counters live as long as the
// loader does.
ThemeRef theme(config::Bar settings = {}, std::shared_ptr<Icons> icons = nullptr) {
    return Theme::make(
        settings, [](std::string_view) { return true; },
        std::make_shared<mac::draw::Icons>(
            [icons](const mac::draw::IconKey& key) {
                // One pixel is enough, since the tests look at where an icon is drawn and not at
                // its contents.
                auto image = platform::Image::from_premultiplied(1, 1, {0});
                if (icons) {
                    ++icons->loads[key.path];
                    icons->paths[image.get()] = key.path;
                }
                return image;
            },
            nullptr));
}

// Application paths depend only on the position within the segment, so different segments share
// App0, App1 and so on. The icon cache test relies on this. `index` is the workspace's index,
// which may differ from the pill's place in the row.
pallwick::bar::Segment segment(std::string name, std::size_t index, std::size_t apps,
                               std::optional<bool> active = std::nullopt) {
    pallwick::bar::Segment s{std::move(name), {}, index, active};
    for (std::size_t i = 0; i < apps; ++i)
        s.apps.push_back({static_cast<int64_t>(i), "/Applications/App" + std::to_string(i)});
    return s;
}

struct Drawn {
    BarView view;
    RecordingPainter painter;
    std::shared_ptr<Icons> icons;
};

// Runs one full pass on a bar 30 points high at scale 1. The content is set before drawing so that
// the painter records that content, and the view is returned with it for range and click checks.
std::unique_ptr<Drawn> draw(std::optional<pallwick::bar::Content> content,
                            std::optional<std::string> update = std::nullopt,
                            std::vector<Readout> readouts = {}, double width = 1000,
                            config::Bar settings = {}) {
    auto icons = std::make_shared<Icons>();
    auto drawn = std::make_unique<Drawn>(
        Drawn{new_view(theme(settings, icons), {0, 0, width, 30}, 1), {}, icons});
    drawn->view.set_content(std::move(readouts), std::move(content), std::move(update));
    drawn->view.draw(drawn->painter);
    return drawn;
}

// Returns the first range for the target, or nothing if the bar has no such target; callers check
// for that before using the range.
std::optional<Range> range_of(const BarView& view, Target target) {
    for (const auto& range : view.targets())
        if (range.target == target) return range;
    return std::nullopt;
}

} // namespace

TEST(BarView, SevenAppsGiveFiveIconsAndAWiderPill) {
    pallwick::bar::Content content;
    content.segments = {segment("ab", 0, 0), segment("cd", 1, 7, true)};
    const auto drawn = draw(content);
    const auto bare = range_of(drawn->view, {Kind::Workspace, 0});
    const auto full = range_of(drawn->view, {Kind::Workspace, 1});
    ASSERT_TRUE(bare && full);
    // The name plus 7 points of padding on either side.
    EXPECT_EQ(bare->end - bare->start, 2 * char_width + 14);
    // Icons are capped at five although the segment has seven apps. They add 5 * 19 points and a
    // 4-point gap after the name, 99 in total.
    EXPECT_EQ((full->end - full->start) - (bare->end - bare->start), 19 * 5 + 4);

    const auto icons = drawn->painter.of(Painted::Kind::Image);
    ASSERT_EQ(icons.size(), 5u);
    // The first icon sits 4 points after the name, each next one 19 further.
    EXPECT_EQ(icons[0].box.x, full->start + 7 + 2 * char_width + 4);
    EXPECT_EQ(icons[4].box.x - icons[0].box.x, 4 * 19);
    EXPECT_EQ(icons[0].box.y, 7); // (30 - 16) / 2
    // The active pill is filled in the accent colour with its name in the background colour.
    const auto fills = drawn->painter.of(Painted::Kind::Rounded);
    // The inactive pill has no fill of its own, so a second one here would mean it was painted as
    // active.
    ASSERT_EQ(fills.size(), 1u);
    // The fill is 30 - 2 * 4 = 22 high and exactly as wide as the click range: unlike the gear,
    // badge and layout text, a pill has no extra margin.
    EXPECT_EQ(fills[0].box, (platform::Box{full->start, 4, full->end - full->start, 22}));
}

TEST(BarView, RangesAreHalfOpenWithTheirMargins) {
    pallwick::bar::Content content;
    content.segments = {segment("one", 0, 0)};
    content.layout = "columns 2";
    const auto drawn = draw(content, "0.3.0");
    const auto& view = drawn->view;
    const auto& painter = drawn->painter;

    const auto gear = painter.of(Painted::Kind::Gear).at(0).box;
    // The gear ends 10 points from the right edge: x is 976, and with 6 points of margin its range
    // runs from 970 to 996.
    EXPECT_EQ(gear.x, 1000 - 10 - gear_points);
    EXPECT_EQ(range_of(view, {Kind::Settings}),
              (Range{gear.x - 6, gear.x + gear.w + 6, {Kind::Settings}}));

    // The only pill is neither active nor hovered and so has no fill, which makes the first
    // rounded box the update badge.
    const auto badge = painter.of(Painted::Kind::Rounded).at(0).box;
    EXPECT_EQ(badge.x + badge.w, gear.x - 14);
    EXPECT_EQ(badge.w, 7 * char_width + 14); // "↑ 0.3.0"
    EXPECT_EQ(range_of(view, {Kind::Update}),
              (Range{badge.x - 4, badge.x + badge.w + 4, {Kind::Update}}));

    const auto layout = painter.text("columns 2").box;
    EXPECT_EQ(range_of(view, {Kind::Layout}),
              (Range{layout.x - 4, layout.x + layout.w + 4, {Kind::Layout}}));

    struct Case {
        double x;
        std::optional<Deed> deed;
    };
    // A range includes its start and excludes its end, so each edge is tried exactly. The layout
    // text opens the settings just as the gear does, and a click outside the ranges does nothing.
    const Case cases[] = {
        {gear.x - 6, RunPallwick{"settings"}},
        {gear.x + gear.w + 6, std::nullopt},
        {badge.x - 4, RunPallwick{"update"}},
        {badge.x + badge.w + 4, std::nullopt},
        {layout.x + layout.w + 4, std::nullopt},
        {layout.x - 4, RunPallwick{"settings"}},
        {500, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(view.mouse_up(c.x), c.deed);
    }
    // A right click takes no position; it opens the settings wherever it lands.
    EXPECT_EQ(BarView::right_mouse_up(), Deed{RunPallwick{"settings"}});
}

// Commands count from one while the view counts from zero: monitor 1 becomes "focus-monitor 2" and
// index 2 becomes "workspace 3". This pill is the second in the row, so using its place instead of
// its index would wrongly give "workspace 2".
TEST(BarView, PillClickFocusesTheDisplayThenTheWorkspace) {
    pallwick::bar::Content content;
    content.monitor = 1;
    content.segments = {segment("a", 0, 1), segment("c", 2, 1, false)};
    const auto drawn = draw(content);
    const auto pill = range_of(drawn->view, {Kind::Workspace, 2});
    ASSERT_TRUE(pill);
    EXPECT_EQ(drawn->view.mouse_up(pill->start),
              (Deed{SendCommands{{"focus-monitor 2", "workspace 3"}}}));
    EXPECT_EQ(drawn->view.mouse_up(pill->end), std::nullopt);
}

TEST(BarView, TitleNeedsMoreThan24Points) {
    pallwick::bar::Content content;
    content.title = "Notes";
    // No pills: L is 16; gear 14 wide: R is W - 38.
    for (const double width : {78.0, 79.0}) {
        SCOPED_TRACE(width);
        const auto drawn = draw(content, std::nullopt, {}, width);
        EXPECT_EQ(drawn->painter.drew("Notes"), width > 78);
    }
}

TEST(BarView, WaitingTextWithoutContent) {
    const auto drawn = draw(std::nullopt, std::nullopt, {{"12:00", false}, {"Mon 1", true}});
    const auto& painter = drawn->painter;
    const auto waiting = painter.text("waiting for pallwick…");
    EXPECT_EQ(waiting.box.x, 6);
    // The readouts still show, right to left, 16 points apart, before the waiting text.
    const auto time = painter.text("12:00").box;
    const auto date = painter.text("Mon 1").box;
    // From the right edge: 10 points of margin, the 14-point gear and a 14-point gap, so the time
    // ends at 962.
    EXPECT_EQ(time.x + time.w, 1000 - 10 - 14 - 14);
    EXPECT_EQ(date.x + date.w, time.x - 16);
    // The waiting text is given the whole space left over, up to 16 points before the last
    // readout, and not just its own width.
    EXPECT_EQ(waiting.box.w, date.x - 16 - 6);
    EXPECT_TRUE(painter.of(Painted::Kind::Rounded).empty());
    EXPECT_EQ(drawn->view.targets().size(), 1u); // the gear alone
}

TEST(BarView, HugeContentStaysInBounds) {
    pallwick::bar::Content many;
    for (std::size_t i = 0; i < 1000; ++i)
        many.segments.push_back(segment(std::to_string(i), i, 7));
    many.title = "a title";
    // The pills use up the row, so there is no room for the title and it is left out.
    const auto crowded = draw(many);
    EXPECT_FALSE(crowded->painter.drew("a title"));
    // 1000 pills, yet each application's icon was looked up once.
    EXPECT_EQ(crowded->icons->loads.size(), 5u);
    for (const auto& [path, count] : crowded->icons->loads)
        EXPECT_EQ(count, 1) << path;

    pallwick::bar::Content long_title;
    long_title.title = std::string(10'000, 'x');
    long_title.focused = pallwick::bar::AppRef{1, "/Applications/Notes.app"};
    const auto drawn = draw(long_title, std::nullopt, {{"12:00", false}});
    const auto title = drawn->painter.text(long_title.title).box;
    EXPECT_EQ(title.x, 16 + 22); // after the focused window's icon
    const auto time = drawn->painter.text("12:00").box;
    // The box ends 12 points before the gap in front of the readout, so ten thousand characters
    // can't run over the clock.
    EXPECT_EQ(title.x + title.w, time.x - 16 - 12);
}

// set_content() reports whether anything differs from what was last set, and drawing clears the
// need to redraw. Setting "12:01" and then adding an update both report a change, though nothing
// is drawn in between.
TEST(BarView, RedrawsOnlyOnChange) {
    pallwick::bar::Content content;
    content.segments = {segment("a", 0, 0), segment("b", 1, 0)};
    BarView view = new_view(theme(), {0, 0, 800, 30}, 1);
    EXPECT_TRUE(view.needs_display());
    EXPECT_TRUE(view.set_content({{"12:00", false}}, content, std::nullopt));
    RecordingPainter painter;
    view.draw(painter);
    EXPECT_FALSE(view.needs_display());
    EXPECT_FALSE(view.set_content({{"12:00", false}}, content, std::nullopt));
    EXPECT_TRUE(view.set_content({{"12:01", false}}, content, std::nullopt));
    EXPECT_TRUE(view.set_content({{"12:01", false}}, content, "1.0"));
    // Draws again so the ranges read below belong to the content with the update badge.
    view.draw(painter);

    const auto a = *range_of(view, {Kind::Workspace, 0});
    const auto b = *range_of(view, {Kind::Workspace, 1});
    const auto gear = *range_of(view, {Kind::Settings});
    struct Step {
        const char* name;
        std::optional<double> x; // none: the pointer left
        bool redraw;
    };
    // The steps must run in this order, because each answer depends on what was hovered before.
    // Only a change of target asks for a redraw: leaving a pill for the gap does, moving on within
    // the gap doesn't.
    const Step steps[] = {
        {"enter a pill", a.start, true},     {"within it", a.end - 0.5, false},
        {"next pill", b.start, true},        {"gap between", b.end + 1, true},
        {"nothing still", b.end + 2, false}, {"gear", gear.start, true},
        {"left", std::nullopt, true},        {"left again", std::nullopt, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.x ? view.mouse_moved(*step.x) : view.mouse_exited(), step.redraw);
    }
}

TEST(BarView, HoverLightsThePillAndTheGear) {
    pallwick::bar::Content content;
    content.segments = {segment("a", 0, 0)};
    BarView view = new_view(theme(), {0, 0, 800, 30}, 1);
    view.set_content({}, content, std::nullopt);
    RecordingPainter first;
    view.draw(first);
    EXPECT_TRUE(first.of(Painted::Kind::Rounded).empty());
    // A range contains its own start, so this point is sure to hit the target.
    view.mouse_moved(view.targets().at(1).start);
    // A fresh painter keeps the second pass apart from the first, so the single fill counted below
    // comes from the hover.
    RecordingPainter second;
    view.draw(second);
    const auto fills = second.of(Painted::Kind::Rounded);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_DOUBLE_EQ(fills[0].colour.a, 0.12);
    const auto& bar = view.theme()->bar;
    // Theme colours have 8-bit channels and the painter takes fractions, hence the division by
    // 255; the gear is fully opaque.
    EXPECT_EQ(second.of(Painted::Kind::Gear).at(0).colour,
              (platform::Rgba{bar.dim.r / 255.0, bar.dim.g / 255.0, bar.dim.b / 255.0, 1}));
}

TEST(BarView, TextTopCentresCapitalsOnDevicePixels) {
    RecordingPainter painter;
    // (30 + 9) / 2 - 12 = 7.5: whole pixels at scale 1, half points at scale 2.
    EXPECT_EQ(make_text(painter, "x", {}, {}, 30, 1).top, 8);
    // At scale 2 a half point is one device pixel, so 7.5 is already aligned (15 pixels) and isn't
    // rounded.
    EXPECT_EQ(make_text(painter, "x", {}, {}, 30, 2).top, 7.5);
    EXPECT_EQ(make_text(painter, "xyz", {}, {}, 30, 1).width, 3 * char_width);
}

// The size is limited to between 6 and 72 points whether or not the font is found: 200 becomes 72
// and 1 becomes 6. The fallback applies to the regular and the bold face alike.
TEST(BarView, MissingFontFallsBack) {
    config::Bar settings;
    settings.font = "No Such Face";
    settings.font_size = 200;
    const auto missing = Theme::make(
        settings, [](std::string_view) { return false; }, nullptr);
    using platform::Weight;
    EXPECT_EQ(missing->font, (platform::FontSpec{"JetBrains Mono", 72, Weight::regular}));
    EXPECT_EQ(missing->bold, (platform::FontSpec{"JetBrains Mono", 72, Weight::bold}));
    // The settings still name the same font; only the check's answer changes, so this time the
    // configured name is kept.
    settings.font_size = 1;
    const auto present = Theme::make(
        settings, [](std::string_view) { return true; }, nullptr);
    EXPECT_EQ(present->font, (platform::FontSpec{"No Such Face", 6, Weight::regular}));
}

TEST(BarLevel, SignedDecimalWithin64BitsElseMinusOne) {
    struct Case {
        const char* value;
        int64_t level;
    };
    // One sign at most, then digits to the very end: a lone sign, two signs or a trailing space
    // all fail. 18446744073709551616 is 2^64 and doesn't fit, while the largest signed 64-bit
    // value is still accepted. A null pointer counts as unset and gives -1 as well.
    const Case cases[] = {
        {"+3", 3},
        {"-2", -2},
        {"7", 7},
        {"abc", -1},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {"+-2", -1},
        {"3 ", -1},
        {"18446744073709551616", -1},
        {"9223372036854775807", INT64_MAX},
        {nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(bar_level(c.value), c.level);
    }
}
