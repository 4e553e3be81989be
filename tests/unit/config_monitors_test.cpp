// Which [[monitor]] entry applies to which display, and the settings a display ends up with.

#include "core/config.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::config {
namespace {

using Ids = std::vector<std::string>;
using Chosen = std::vector<std::optional<std::size_t>>;

// Builds one entry per match, in the given order; nullopt makes an entry without a match. Position
// matters, since `monitor_entries` answers with indexes into this list.
Config with_monitors(std::vector<std::optional<std::string>> matches) {
    Config config;
    for (auto& match : matches) {
        MonitorEntry entry;
        entry.match = std::move(match);
        config.monitors.push_back(std::move(entry));
    }
    return config;
}

// Entries with a match are placed first, each on the first free display with an id containing it.
// Entries without one then fill the remaining displays in order.
TEST(MonitorEntries, Matching) {
    const Ids a{"C02XK4TPW9N", "DELL U2720Q", "Dell Monitor"};
    const Ids b{"SN-1", "Built-in Retina Display", "Color LCD"};
    const Ids c{"SN-2", "LG HDR 4K", "LG"};
    const auto none = std::nullopt;
    const struct {
        const char* name;
        std::vector<std::optional<std::string>> matches;
        std::vector<Ids> displays;
        // One slot per display, in display order, holding the index of its entry or nothing.
        Chosen chosen;
    } cases[] = {
        {"lower-case match in a longer upper-case id", {"k4tpw9n"}, {b, a}, {none, 0}},
        {"Unicode lower-casing on both sides", {"ÉCRAN"}, {b, {"Écran Großer"}}, {none, 0}},
        {"blanks in the match count", {" retina"}, {b}, {0}},
        {"blanks in the match count (no fit)", {"display "}, {b}, {none}},
        {"two matches for one display: the second goes nowhere",
         {"dell", "u2720"},
         {a, b},
         {0, none}},
        {"an unmatched match is not reused", {"nothing", std::nullopt}, {a, b}, {1, none}},
        {"no entries", {}, {a, b}, {none, none}},
        {"entries without match from the first display on",
         {std::nullopt},
         {a, b, c},
         {0, none, none}},
        {"matched displays are skipped by entries without match",
         {std::nullopt, "lg", std::nullopt},
         {a, b, c},
         {0, 2, 1}},
        {"a match takes the first free display that fits", {"sn-", "sn-"}, {a, b, c}, {none, 0, 1}},
        {"no displays", {std::nullopt}, {}, {}},
    };
    // To trace one: for {none, "lg", none} over a, b and c, "lg" first claims c with entry 1. The
    // entries without a match then go to a (0) and b (2), giving {0, 2, 1}.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_monitors(c.matches).monitor_entries(c.displays), c.chosen);
    }
}

// Leaves the layout unset unless one is given, so the same helper builds both a workspace that
// inherits and the resolved one expected from `monitor_settings`.
WorkspaceSpec workspace(std::string name, std::optional<Layout> layout = {}) {
    WorkspaceSpec spec;
    spec.name = std::move(name);
    spec.layout = layout;
    return spec;
}

TEST(MonitorSettings, WithoutAnEntry) {
    Config config;
    config.layout.layout = Layout::tall;
    config.layout.outer_gap = 7;
    config.layout.inner_gap = 9;
    MonitorSettings expected;
    // Even the fallback workspaces carry the default layout as a set value, not as an unset one.
    for (const char* name : {"1", "2", "3", "4", "5"})
        expected.workspaces.push_back(workspace(name, Layout::tall));
    expected.outer_gap = 7;
    expected.inner_gap = 9;
    // A null entry is the regular way to ask for a display that no entry applies to.
    EXPECT_EQ(config.monitor_settings(nullptr), expected);
    EXPECT_EQ(default_workspaces(config), expected.workspaces);

    // A global list applies, each workspace without a layout given the default one.
    config.workspaces = {workspace("a"), workspace("b", Layout::grid)};
    // Columns set on a workspace are passed through. The layout is the only option filled in from
    // [layout]: "b" must still come out with its columns unset.
    config.workspaces[0].columns = 3;
    expected.workspaces = {workspace("a", Layout::tall), workspace("b", Layout::grid)};
    expected.workspaces[0].columns = 3;
    EXPECT_EQ(config.monitor_settings(nullptr), expected);
}

// An entry overrides field by field: what it leaves unset comes from the global settings, and a
// list of its own replaces the global one entirely.
TEST(MonitorSettings, WithAnEntry) {
    Config config;
    config.workspaces = {workspace("g")};
    config.layout.outer_gap = 4;
    config.layout.inner_gap = 8;

    MonitorEntry entry; // an empty own list: the global list, and 0 counts as a gap
    entry.outer_gap = 0;
    entry.single_window_padding = {1, 2, 3, 4};
    auto settings = config.monitor_settings(&entry);
    EXPECT_EQ(settings.workspaces, std::vector{workspace("g", Layout::bsp)});
    EXPECT_EQ(settings.single_window_padding, (Padding{1, 2, 3, 4}));
    EXPECT_EQ(settings.outer_gap, 0);
    // The entry sets no inner gap, so the global 8 shows through beside its own outer gap.
    EXPECT_EQ(settings.inner_gap, 8);

    // Once the entry has a list, "g" must not appear in the result. "two" has no layout and still
    // gets the global default, bsp.
    entry.workspace = {workspace("own", Layout::rows), workspace("two")};
    entry.inner_gap = 20;
    settings = config.monitor_settings(&entry);
    EXPECT_EQ(settings.workspaces,
              (std::vector{workspace("own", Layout::rows), workspace("two", Layout::bsp)}));
    EXPECT_EQ(settings.inner_gap, 20);

    config.workspaces.clear(); // an entry without a list and no global list: "1" to "5"
    // `emplace_back` returns the new blank entry, which lives in the vector; its address serves
    // only this call.
    EXPECT_EQ(config.monitor_settings(&config.monitors.emplace_back()).workspaces,
              default_workspaces(config));
}

TEST(MonitorSettings, FromAParsedFile) {
    const auto config = Config::parse(R"(
[layout]
default = "rows"
outer_gap = 10
[[workspace]]
name = "main"
[[monitor]]
match = "studio"
single_window_padding = { right = 1720 }
[[monitor.workspace]]
name = "I"
layout = "rows"
[[monitor.workspace]]
name = "II"
layout = "bsp"
[[monitor]]
inner_gap = 2
)");
    ASSERT_TRUE(config) << config.error().to_string();
    const std::vector<Ids> displays{{"Built-in"}, {"Studio Display"}};
    const auto chosen = config->monitor_entries(displays);
    // "studio" fits the second display, so entry 0 goes there and the entry without a match is
    // left for the first. ASSERT is needed because both slots are dereferenced below.
    ASSERT_EQ(chosen, (Chosen{1, 0}));
    const auto builtin = config->monitor_settings(&config->monitors.at(*chosen[0]));
    // "main" names no layout and takes rows from [layout]. The gaps mix the two sources: 10 is
    // global, 2 is the entry's own.
    EXPECT_EQ(builtin.workspaces, std::vector{workspace("main", Layout::rows)});
    EXPECT_EQ(builtin.outer_gap, 10);
    EXPECT_EQ(builtin.inner_gap, 2);
    const auto studio = config->monitor_settings(&config->monitors.at(*chosen[1]));
    EXPECT_EQ(studio.workspaces,
              (std::vector{workspace("I", Layout::rows), workspace("II", Layout::bsp)}));
    // Sides left out of the inline table stay 0.
    EXPECT_EQ(studio.single_window_padding, (Padding{0, 0, 1720, 0}));
}

} // namespace
} // namespace pallwick::config
