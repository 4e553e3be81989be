/*
 * Feeds hand-built rectangles, window state and raw readings to the bar's functions and compares
 * the values they return. Small builders assemble the state from the inside out, windows into
 * workspaces into monitors, and a second group builds the menu entries a test expects.
 * Table-driven tests put each row under SCOPED_TRACE, so a failure names its row, and they check
 * with EXPECT, so the remaining rows still run. ASSERT_TRUE(got) ends a test before an empty
 * optional would be dereferenced.
 */
#include "core/bar.hpp"

#include <gtest/gtest.h>

using namespace pallwick;

// The height is limited to between zero and half the area before it is taken off. A top bar pushes
// y down and shrinks the area; a bottom bar only shrinks it, so y stays where it was.
TEST(BarReserve, CutsTheBandButNeverMoreThanHalf) {
    struct Case {
        const char* name;
        Rect area;
        int32_t height;
        bool bottom;
        Rect expected;
    };
    const Rect area{0, 25, 1440, 875};
    // Half of 875 is 437 in integer division, so asking for 1000 at the top gives y = 25 + 437 =
    // 462 and a height of 875 - 437 = 438. An area of zero or negative height comes back
    // unchanged. In the last row y + 30 would pass INT32_MAX, so y stops at the limit while the
    // height still loses its full 30.
    const Case cases[] = {
        {"top", area, 30, false, {0, 55, 1440, 845}},
        {"bottom", area, 30, true, {0, 25, 1440, 845}},
        {"taller than half, top", area, 1000, false, {0, 462, 1440, 438}},
        {"taller than half, bottom", area, 1000, true, {0, 25, 1440, 438}},
        {"negative height", area, -5, false, area},
        {"zero height", area, 0, true, area},
        {"empty area", {0, 0, 1440, 0}, 30, false, {0, 0, 1440, 0}},
        {"area of negative height", {0, 0, 1440, -10}, 30, false, {0, 0, 1440, -10}},
        {"top at the coordinate limit",
         {0, INT32_MAX - 5, 10, 100},
         30,
         false,
         {0, INT32_MAX, 10, 70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar::reserve(c.area, c.height, c.bottom), c.expected);
    }
}

namespace {

// `stack` is a position and a count: {2, 3} on the focused window ends up as the "[2/3]" in front
// of the bar's title.
WindowView window(int64_t id, std::string path, std::string title = "",
                  std::optional<std::array<uint64_t, 2>> stack = std::nullopt) {
    WindowView w;
    w.id = id;
    w.path = std::move(path);
    w.title = std::move(title);
    w.stack = stack;
    return w;
}

// `focused` is a window id, not an index into `windows`. It is not checked here, which lets a test
// name a window that isn't there.
WorkspaceView workspace(std::string name, std::vector<WindowView> windows = {},
                        std::optional<int64_t> focused = std::nullopt) {
    WorkspaceView w;
    w.name = std::move(name);
    w.windows = std::move(windows);
    w.focused = focused;
    return w;
}

// `active` is a zero-based index into `workspaces` and is passed on unchecked, so tests can put it
// past the end.
MonitorView monitor(std::string key, std::vector<WorkspaceView> workspaces, uint64_t active = 0) {
    MonitorView m;
    m.key = std::move(key);
    m.workspaces = std::move(workspaces);
    m.active_workspace = active;
    return m;
}

} // namespace

TEST(BarContent, PillsAppsAndTitle) {
    StateView state;
    state.paused = true;
    state.focused_monitor = 1;
    // Two monitors share the key "main" so that the lookup has to choose; window 99 must not turn
    // up in the result. Windows 10 and 11 have paths that differ only in case, including the
    // accented letter, and windows 12 and 13 both have an empty path.
    state.monitors = {
        monitor("left", {workspace("1", {window(1, "/a")})}),
        monitor("main",
                {workspace("1"),
                 workspace("2",
                           {window(10, "/Apps/Édit.app", "one", std::array<uint64_t, 2>{2, 3}),
                            window(11, "/apps/édit.APP"), window(12, ""), window(13, ""),
                            window(14, "/b")},
                           10),
                 workspace("3", {window(20, "/c")})},
                1),
        monitor("main", {workspace("x", {window(99, "/z")})}),
    };
    const auto got = bar::content(state, "main");
    ASSERT_TRUE(got);
    // Workspace "1" has no windows and gets no pill, yet the others keep their workspace indexes 1
    // and 2 instead of being renumbered. Windows of one application collapse to the first: 11
    // folds into 10 and 13 into 12. The active flag is true for the workspace shown on the focused
    // monitor and empty for one that isn't shown. The 1 after the focused app is the monitor's
    // index.
    const bar::Content expected{{{"2", {{10, "/Apps/Édit.app"}, {12, ""}, {14, "/b"}}, 1, true},
                                 {"3", {{20, "/c"}}, 2, std::nullopt}},
                                "bsp",
                                "[2/3] one",
                                bar::AppRef{10, "/Apps/Édit.app"},
                                1,
                                true};
    EXPECT_EQ(*got, expected);
    // False is the third state: this workspace is shown on its monitor, but the focus is on
    // monitor 1.
    EXPECT_EQ(bar::content(state, "left")->segments.at(0).active, false);
    // Monitor keys are matched exactly, unlike application paths, where case is ignored.
    EXPECT_FALSE(bar::content(state, "Main"));
}

TEST(BarContent, Edges) {
    struct Case {
        const char* name;
        WorkspaceView active;
        uint64_t active_index;
        std::string layout;
        std::string title;
        std::optional<bar::AppRef> focused;
        std::size_t segments;
    };
    // Builds a workspace whose only window has the focus, so title and focused app stay the same
    // and a row varies just the layout, the count and monocle. Despite its name it also serves the
    // scrolling and grid rows.
    auto columns = [](uint64_t count, bool monocle, Layout layout = Layout::columns) {
        auto w = workspace("w", {window(1, "/a", "t")}, 1);
        w.layout = layout;
        w.columns = count;
        w.monocle = monocle;
        return w;
    };
    // Monocle replaces the layout name whatever the count is. Otherwise a count is appended for
    // columns and scrolling only, and a count of 0 is left out. A focused id without a window
    // empties the title and the focused app but keeps the layout; an active index of 5 with two
    // workspaces empties the layout as well, while both pills remain.
    const Case cases[] = {
        {"empty active workspace", workspace("w"), 0, "bsp", "", std::nullopt, 1},
        {"monocle wins", columns(3, true), 0, "monocle", "t", bar::AppRef{1, "/a"}, 2},
        {"columns with a count", columns(3, false), 0, "columns 3", "t", bar::AppRef{1, "/a"}, 2},
        {"columns 0", columns(0, false), 0, "columns", "t", bar::AppRef{1, "/a"}, 2},
        {"scrolling with a count", columns(2, false, Layout::scrolling), 0, "scrolling 2", "t",
         bar::AppRef{1, "/a"}, 2},
        {"grid never counts", columns(4, false, Layout::grid), 0, "grid", "t", bar::AppRef{1, "/a"},
         2},
        {"missing focused id", workspace("w", {window(1, "/a", "t")}, 7), 0, "bsp", "",
         std::nullopt, 2},
        {"active index out of range", columns(3, false), 5, "", "", std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateView state;
        // Workspace "b" always has a window and so always adds one pill. That is why the empty
        // active workspace gives 1 segment: being active does not earn it a pill.
        state.monitors = {
            monitor("m", {c.active, workspace("b", {window(5, "/b")})}, c.active_index)};
        const auto got = bar::content(state, "m");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->layout, c.layout);
        EXPECT_EQ(got->title, c.title);
        EXPECT_EQ(got->focused, c.focused);
        EXPECT_EQ(got->segments.size(), c.segments);
    }
}

TEST(BarContent, TenThousandWorkspaces) {
    StateView state;
    std::vector<WorkspaceView> many;
    // The window id equals the workspace index, so the focused app below proves that the last
    // workspace, 9'999, was the one picked.
    for (int i = 0; i < 10'000; ++i)
        many.push_back(workspace(std::to_string(i), {window(i, "/a")}, i));
    state.monitors = {monitor("m", std::move(many), 9'999)};
    const auto got = bar::content(state, "m");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->segments.size(), 10'000u);
    EXPECT_EQ(got->focused, (bar::AppRef{9'999, "/a"}));
}

// The strip lies just outside the work area, on the side the bar is on: above it by the bar's
// height, or starting at its lower edge. Height is first held between 1 and the frame's height,
// then y is held so that the strip stays inside the frame.
TEST(BarStrip, StaysInsideTheFrame) {
    struct Case {
        const char* name;
        Rect frame;
        Rect work;
        int32_t height;
        bool bottom;
        Rect expected;
    };
    const Rect frame{0, 0, 1440, 900};
    // Under a menu bar, y is 55 - 30 = 25. A height of 0 becomes 1, giving y = 30 - 1 = 29. A
    // height of 5000 becomes 900, and y falls back from 900 to 0. At the far edge the work area's
    // bottom is INT32_MAX + 10, which 32 bits can't hold; the result is still pulled back to
    // INT32_MAX - 5. A flat frame yields a strip one unit high.
    const Case cases[] = {
        {"top", frame, {0, 30, 1440, 870}, 30, false, {0, 0, 1440, 30}},
        {"bottom", frame, {0, 0, 1440, 870}, 30, true, {0, 870, 1440, 30}},
        {"under a menu bar", frame, {0, 55, 1440, 845}, 30, false, {0, 25, 1440, 30}},
        {"zero height", frame, {0, 30, 1440, 870}, 0, false, {0, 29, 1440, 1}},
        {"negative height", frame, {0, 0, 1440, 900}, -4, false, {0, 0, 1440, 1}},
        {"taller than the display", frame, {0, 0, 1440, 900}, 5000, true, {0, 0, 1440, 900}},
        {"work area below the frame", frame, {0, 2000, 1440, 10}, 30, true, {0, 870, 1440, 30}},
        {"flat frame", {5, 5, 100, 0}, {5, 5, 100, 0}, 30, false, {5, 5, 100, 1}},
        {"far edge",
         {0, INT32_MAX - 10, 10, 10},
         {0, INT32_MAX, 10, 10},
         5,
         true,
         {0, INT32_MAX - 5, 10, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar::strip(c.frame, c.work, c.height, c.bottom), c.expected);
    }
}

// Runs of whitespace become one space and the ends are trimmed before anything is counted. The
// ellipsis counts towards the limit, so a cut text keeps at most limit - 1 characters of its own.
TEST(BarShorten, CollapsesAndCutsByCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // With limit 4, "ab cdef" keeps "ab " and then drops the space before the ellipsis. A limit of
    // 0 still gives "…" for text that isn't blank. Counting is by character, not byte, so the
    // Japanese text keeps three whole characters. No-break and em spaces count as whitespace, and
    // a byte that isn't valid UTF-8 counts as one character.
    const Case cases[] = {
        {"  a \t b\n\n c  ", 20, "a b c"},
        {"abcdef", 4, "abc…"},
        {"ab cdef", 4, "ab…"},
        {"abcd", 4, "abcd"},
        {"x", 0, "…"},
        {"", 0, ""},
        {"   ", 3, ""},
        {"ab", 1, "…"},
        {"日本語のテキスト", 4, "日本語…"},
        {"ünïcödé", 7, "ünïcödé"},
        {"a\u00a0\u2003b", 5, "a b"},
        {"\xff\xfe\xfd", 2, "\xff…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
        EXPECT_EQ(bar::shorten(c.text, c.limit), c.expected);
    }
}

// The focused monitor starts at index 0. An active index past the workspaces (4 of 1), a focused
// monitor past the list (2 of 2) and a missing state each give an empty title instead of an error.
TEST(BarStatusTitle, ActiveWorkspaceOfTheFocusedDisplay) {
    StateView state;
    state.monitors = {monitor("a", {workspace("one"), workspace("two")}, 1),
                      monitor("b", {workspace("three")}, 4)};
    EXPECT_EQ(bar::status_title(state), "two");
    state.focused_monitor = 1;
    EXPECT_EQ(bar::status_title(state), "");
    state.focused_monitor = 2;
    EXPECT_EQ(bar::status_title(state), "");
    EXPECT_EQ(bar::status_title(std::nullopt), "");
}

namespace {

using Entry = bar::MenuEntry;
using bar::MenuAction;

// The tooltip stays empty when the line already shows the full text.
Entry text(std::string line, std::optional<std::string> tooltip = std::nullopt) {
    return {Entry::Text{std::move(line), std::move(tooltip)}};
}
Entry separator() {
    return {Entry::Separator{}};
}
Entry action(std::string title, bool enabled, MenuAction what) {
    return {Entry::Action{std::move(title), enabled, what}};
}

// The four actions at the foot of every menu.
std::vector<Entry> menu_foot(bool connected, bool paused) {
    // Without a connection only Settings stays enabled. The separator in front belongs to the
    // foot, so a head passed to joined() must not end with one.
    return {separator(),
            action("Keyboard shortcuts", connected, MenuAction::Shortcuts),
            action("Settings", true, MenuAction::Settings),
            action(paused ? "Resume tiling" : "Pause tiling", connected, MenuAction::TogglePause),
            separator(),
            action("Quit pallwick", connected, MenuAction::Quit)};
}

// `head` is taken by value, so it can be extended and returned without touching the caller's list.
std::vector<Entry> joined(std::vector<Entry> head, const std::vector<Entry>& foot) {
    head.insert(head.end(), foot.begin(), foot.end());
    return head;
}

} // namespace

TEST(BarStatusMenu, WholeMenus) {
    StateView running;
    StateView paused_update;
    paused_update.paused = true;
    paused_update.update = "0.4.0";
    StateView five_problems;
    five_problems.problems = {"one", "two", "three", "four", "five"};

    struct Case {
        const char* name;
        std::optional<StateView> state;
        std::optional<std::string> notice;
        std::vector<Entry> expected;
    };
    // The order is version line, update action, attention section, foot. The attention section
    // appears only when there is a notice or a problem. The notice comes first, then the first
    // three problems, and the rest are counted: 5 - 3 gives "and 2 more".
    const Case cases[] = {
        {"not connected", std::nullopt, std::nullopt,
         joined({text("pallwick 1.2 (not running)")}, menu_foot(false, false))},
        {"not connected with a notice", std::nullopt, "couldn't run pallwick",
         joined({text("pallwick 1.2 (not running)"), separator(), text("Needs attention"),
                 text("couldn't run pallwick")},
                menu_foot(false, false))},
        {"running", running, std::nullopt, joined({text("pallwick 1.2")}, menu_foot(true, false))},
        {"paused with an update", paused_update, std::nullopt,
         joined({text("pallwick 1.2"), action("Install update 0.4.0", true, MenuAction::Update)},
                menu_foot(true, true))},
        {"five problems and a notice", five_problems, "lost",
         joined({text("pallwick 1.2"), separator(), text("Needs attention"), text("lost"),
                 text("one"), text("two"), text("three"),
                 text("and 2 more: see `pallwick status`")},
                menu_foot(true, false))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar::status_menu(c.state, "1.2", c.notice), c.expected);
    }
}

TEST(BarStatusMenu, LongAndBrokenProblemsKeepTheWholeTextAsTooltip) {
    const std::string ninety_six(96, 'a');
    // The limit is 96 characters. After the spaces collapse, the first 95 characters are 94 b's
    // and a space; the space is dropped before the ellipsis, leaving 94 b's and "…".
    const std::string long_one = std::string(94, 'b') + "   tail of the problem";
    StateView state;
    state.problems = {ninety_six, long_one, "two\nlines"};
    const auto menu = bar::status_menu(state, "1", std::nullopt);
    // The version line, a separator and the heading take entries 0 to 2, so the three problems are
    // at 3 to 5.
    ASSERT_GE(menu.size(), 6u);
    EXPECT_EQ(menu.at(3), text(ninety_six));
    // The tooltip is the problem as it came in, with its three spaces. It is there whenever the
    // shown line differs from the original, so the short two-line problem below gets one too.
    EXPECT_EQ(menu.at(4), text(std::string(94, 'b') + "…", long_one));
    EXPECT_EQ(menu.at(5), text("two lines", "two\nlines"));
}

TEST(BarReadouts, ClockTexts) {
    struct Case {
        bar::Clock clock;
        bool hours_24;
        std::string time;
        std::string date;
    };
    // The clock's fields run weekday (0 is Sunday), day, month, year, hour, minute. The weekday is
    // printed as given and not worked out from the date: 1 January 2026 appears as both Sat and
    // Mon. A weekday of 7 or a month of 0 or 13 prints as nothing, but the spaces around it stay.
    // On the 12-hour clock, hours 0 and 12 both read 12.
    const Case cases[] = {
        {{3, 4, 2, 2026, 7, 5}, true, "07:05", "Wed 4 February 2026"},
        {{0, 31, 12, 2026, 0, 30}, false, "12:30 AM", "Sun 31 December 2026"},
        {{6, 1, 1, 2026, 13, 5}, false, "1:05 PM", "Sat 1 January 2026"},
        {{1, 1, 1, 2026, 12, 0}, false, "12:00 PM", "Mon 1 January 2026"},
        {{7, 9, 13, 2026, 23, 59}, true, "23:59", " 9  2026"},
        {{2, 9, 0, 2026, 0, 0}, true, "00:00", "Tue 9  2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(c.clock.time_text(c.hours_24), c.time);
        EXPECT_EQ(c.clock.date_text(), c.date);
    }
}

TEST(BarReadouts, SmallTexts) {
    EXPECT_EQ(bar::uptime_text(59), "UP 0h 59m");
    // Hours are not carried over into days: 1500 / 60 is 25.
    EXPECT_EQ(bar::uptime_text(1500), "UP 25h 0m");
    EXPECT_EQ(bar::uptime_text(2 * 24 * 60), "UP 48h 0m");
    EXPECT_EQ(bar::battery_text(true, 100, true), "100% +");
    EXPECT_EQ(bar::battery_text(true, 42, false), "42%");
    // A percentage above 100 gives no text at all rather than being capped.
    EXPECT_EQ(bar::battery_text(true, 101, false), std::nullopt);
    EXPECT_EQ(bar::battery_text(false, 50, false), std::nullopt);
    using K = bar::TemperatureKind;
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((bar::Temperature{K::Pending}.text()), "TEMP …");
    EXPECT_EQ((bar::Temperature{K::Reading, 41.6}.text()), "TEMP 42°C");
    EXPECT_EQ((bar::Temperature{K::NoReading}.text()), "TEMP no sensor data");
    EXPECT_EQ((bar::Temperature{K::AccessDenied}.text()), "TEMP access denied");
    EXPECT_EQ((bar::Temperature{K::ReadFailed}.text()), "TEMP read failed");
    // The number takes part in the comparison only for a Reading.
    EXPECT_EQ((bar::Temperature{K::NoReading, 1}), (bar::Temperature{K::NoReading, 2}));
    EXPECT_NE((bar::Temperature{K::Reading, 1}), (bar::Temperature{K::Reading, 2}));
}

TEST(BarReadouts, MemoryPercent) {
    struct Case {
        uint64_t used, installed;
        std::optional<uint32_t> expected;
    };
    // Results are rounded to the nearest percent and capped at 100. The last row is a hair under
    // 50 and would give 49 if truncated. Multiplying UINT64_MAX by 100 overflows 64 bits, so these
    // rows also guard the arithmetic. With nothing installed there is no percentage.
    const Case cases[] = {
        {1, 3, 33},
        {1, 2, 50},
        {0, 0, std::nullopt},
        {5, 4, 100},
        {UINT64_MAX, UINT64_MAX, 100},
        {UINT64_MAX / 2, UINT64_MAX, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.used) + " of " + std::to_string(c.installed));
        EXPECT_EQ(bar::memory_percent(c.used, c.installed), c.expected);
    }
}

TEST(BarReadouts, CpuPercent) {
    struct Case {
        const char* name;
        bar::CpuTicks before, now;
        std::optional<uint8_t> expected;
    };
    const bar::CpuTicks base{100, 100, 100, 100};
    // The percentage is the busy share of the ticks passed since the earlier sample: 10 busy and
    // 30 idle give 10 / 40 = 25. If a single counter goes down, or none moves, there is no value,
    // even when the others advanced. The huge counters add up to more than 64 bits hold, but their
    // differences are just 1 and 1.
    const Case cases[] = {
        {"a quarter busy", base, {110, 100, 130, 100}, 25},
        {"half rounds up", base, {101, 100, 101, 100}, 50},
        {"all idle", base, {100, 100, 200, 100}, 0},
        {"nothing passed", base, base, std::nullopt},
        {"idle went down", base, {200, 100, 99, 100}, std::nullopt},
        {"user went down", base, {90, 100, 110, 100}, std::nullopt},
        {"system went down", base, {100, 90, 120, 100}, std::nullopt},
        {"huge counters",
         {UINT64_MAX - 1, UINT64_MAX - 1, UINT64_MAX - 1, UINT64_MAX - 1},
         {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX, UINT64_MAX - 1},
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar::cpu_percent(c.before, c.now), c.expected);
    }
}

TEST(BarReadouts, SampleDebugText) {
    // Memory and uptime are left alone to show how their defaults print: "none" and 0.
    bar::Sample sample;
    sample.cpu = 7;
    sample.temperature = {bar::TemperatureKind::Reading, 40};
    sample.battery = "80% +";
    EXPECT_EQ(bar::debug_text(sample), "Sample { cpu: 7, memory: none, temperature: Reading(40), "
                                       "uptime_minutes: 0, battery: \"80% +\" }");
}
