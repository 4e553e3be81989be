/*
 * Checks the round trip of workspace and display settings through a configuration text: reading
 * them into an editable value, changing that value, and writing it back. Tests use either
 * `change`, which keeps related counts consistent, or direct edits of fields. They then hand
 * `write` the original text together with the edited value, because the text supplies what the
 * value doesn't hold, such as comments and other sections. The writing tables compare whole texts,
 * so a stray blank line or a moved key fails too. The last group covers `read_for_monitors`, which
 * pairs displays with entries and gives them match texts that single them out.
 */
#include "core/config_edit.hpp"

#include <gtest/gtest.h>

namespace ce = pallwick::config_edit;
using pallwick::Align;
using pallwick::Layout;
using pallwick::MonitorSpec;
using pallwick::RowsFrom;
using pallwick::config::WorkspaceSpec;

namespace {

WorkspaceSpec ws(std::string name) {
    WorkspaceSpec w;
    w.name = std::move(name);
    return w;
}

// ASSERT_* needs a function returning void, so a failed read is recorded with ADD_FAILURE and the
// test goes on with a blank value.
ce::Layouts read_ok(std::string_view text) {
    auto s = ce::read(text);
    if (!s) ADD_FAILURE() << s.error().front();
    return s ? *s : ce::Layouts{};
}

// `text` is the text to edit, not just a template: `write` merges `s` into it. A refused write is
// recorded as a failure and gives an empty string.
std::string write_ok(std::string_view text, const ce::Layouts& s) {
    auto out = ce::write(text, s);
    if (!out) ADD_FAILURE() << out.error().front();
    return out.value_or("");
}

// ---- reading, effective values and changes ----

TEST(ConfigEditRead, MissingWorkspaceListReadsAsFiveAndLayoutDefaultsApply) {
    // One key under [layout] must not disturb the rest: min_columns keeps its default of 1, and
    // with no [[workspace]] table the list becomes "1" to "5", without overrides.
    const auto s = read_ok("[layout]\ncolumns = 3\n");
    ASSERT_EQ(s.workspaces.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(s.workspaces[i], ws(std::to_string(i + 1)));
    EXPECT_EQ(s.defaults.columns, 3u);
    EXPECT_EQ(s.defaults.min_columns, 1u);
    EXPECT_TRUE(s.monitors.empty());

    // The built-in text lists its own workspaces, so the fallback of five must not show here.
    const auto def = read_ok(pallwick::config::default_text());
    EXPECT_EQ(def.workspaces.size(), 7u);
    EXPECT_EQ(def.defaults.layout, Layout::columns);
}

TEST(ConfigEditRead, ProblemsOfTheTextArePassedOn) {
    // 99 is outside the accepted range. The problem has to name the key by its dotted path, so
    // that a caller can show where the fault lies.
    const auto bad = ce::read("[layout]\ncolumns = 99\n");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().front().find("layout.columns"), std::string::npos);
}

// Shared fixture for the tests of `effective` and `change`. It covers a workspace with overrides
// ("2"), a display without a list of its own and a display with one. The expected numbers below
// depend on these values, so a change here means tracing the cases again.
ce::Layouts sample() {
    ce::Layouts s;
    s.workspaces = {ws("1"), ws("2"), ws("3")};
    s.workspaces[1].columns = 4;
    s.workspaces[1].layout = Layout::rows;
    // columns and min_columns are equal on purpose: lowering columns by even one must pull the
    // minimum down with it.
    s.defaults.columns = 3;
    s.defaults.min_columns = 3;
    s.defaults.layout = Layout::bsp;
    ce::MonitorLayout m;
    m.match = "DELL";
    m.outer_gap = 2;
    m.inner_gap = 6;
    s.monitors.push_back(m);
    // `m` was copied into the list above, so this second display shares its match and gaps and
    // differs only in having a list. Its "2" has no overrides, unlike the shared "2", which lets a
    // test tell the two apart.
    m.workspaces = {ws("2"), ws("x")};
    m.workspaces[1].min_columns = 2;
    s.monitors.push_back(m);
    return s;
}

using Change = ce::LayoutChange;
using Opt = std::optional<std::size_t>;

// `effective` resolves a value in two steps: the override of the selected workspace if it has one,
// else the shared default. An index that doesn't exist falls back instead of failing.
TEST(ConfigEditEffective, SelectionPicksTheListAndPosition) {
    const auto s = sample();
    struct Case {
        Opt monitor, workspace;
        pallwick::LayoutSettings want;
    };
    // Wanted values are layout, columns, min_columns, align and rows_from. For shared workspace 1
    // the layout (rows) and columns (4) are its own, while min_columns (3) comes from the
    // defaults. Display 1, workspace 1 is "x", which overrides only min_columns, hence 3 and 2.
    // Workspace 9 doesn't exist and gives the plain defaults.
    const std::vector<Case> cases{
        {{}, {}, {Layout::bsp, 3, 3, Align::left, RowsFrom::right}},
        {{}, 1, {Layout::rows, 4, 3, Align::left, RowsFrom::right}},
        {{}, 9, {Layout::bsp, 3, 3, Align::left, RowsFrom::right}},
        {0, {}, {Layout::bsp, 3, 3, Align::left, RowsFrom::right}}, // first shared workspace
        {0, 1, {Layout::rows, 4, 3, Align::left, RowsFrom::right}},
        {1, 1, {Layout::bsp, 3, 2, Align::left, RowsFrom::right}},  // own list
        {7, 1, {Layout::rows, 4, 3, Align::left, RowsFrom::right}}, // unknown display
    };
    // 99 stands for "no index" in the failure message only.
    for (const auto& c : cases)
        EXPECT_EQ(s.effective(c.monitor, c.workspace), c.want)
            << c.monitor.value_or(99) << "/" << c.workspace.value_or(99);
    // Addresses are compared, not contents: the result must refer to the stored list itself. A
    // display whose own list is empty yields the shared one.
    EXPECT_EQ(&s.workspaces_for(1), &s.monitors[1].workspaces);
    EXPECT_EQ(&s.workspaces_for(0), &s.workspaces);
    EXPECT_EQ(&s.workspaces_for({}), &s.workspaces);
}

TEST(ConfigEditChange, CountsAreKeptConsistent) {
    struct Case {
        const char* name;
        Opt monitor, workspace;
        Change change;
        std::function<void(const ce::Layouts&)> check;
    };
    // An empty monitor index addresses the shared settings, and an empty workspace index addresses
    // the whole level instead of one workspace. The namesake case goes by name, not position: the
    // display's workspace 0 is called "2" and must become equal to shared workspace 1.
    const std::vector<Case> cases{
        {"Columns below the effective minimum lowers it",
         {},
         0,
         {Change::Columns{2}},
         [](const auto& s) {
             // The workspace had no minimum of its own and inherited 3. With 2 columns that would
             // exceed the count, so the change also stores an override of 2.
             EXPECT_EQ(s.workspaces[0].columns, 2u);
             EXPECT_EQ(s.workspaces[0].min_columns, 2u);
         }},
        {"MinColumns is capped by the workspace's columns",
         {},
         0,
         {Change::MinColumns{5}},
         [](const auto& s) { EXPECT_EQ(s.workspaces[0].min_columns, 3u); }},
        {"shared MinColumns stores what it is given",
         {},
         {},
         {Change::MinColumns{5}},
         [](const auto& s) {
             // The shared minimum is stored as given, even above the 3 shared columns. The cap is
             // applied when the effective value is worked out: min(5, 3) = 3.
             EXPECT_EQ(s.defaults.min_columns, 5u);
             EXPECT_EQ(s.effective({}, {}).min_columns, 3u);
         }},
        {"shared Columns lowers the shared minimum",
         {},
         {},
         {Change::Columns{2}},
         [](const auto& s) {
             // Both defaults were 3. Without lowering the minimum, the shared settings would
             // demand 3 columns where only 2 are allowed.
             EXPECT_EQ(s.defaults.columns, 2u);
             EXPECT_EQ(s.defaults.min_columns, 2u);
         }},
        {"a Layout change with none leaves the shared layout",
         {},
         {},
         {Change::Layout{}},
         [](const auto& s) { EXPECT_EQ(s.defaults.layout, Layout::bsp); }},
        {"a display without a list copies the shared list, then changes every workspace",
         0,
         {},
         {Change::Align{Align::right}},
         [](const auto& s) {
             // ASSERT_EQ leaves only this lambda, not the test, so the remaining cases still run.
             ASSERT_EQ(s.monitors[0].workspaces.size(), 3u);
             for (const auto& w : s.monitors[0].workspaces)
                 EXPECT_EQ(w.align, Align::right);
             // The change must land in the display's copy. If it wrote through to the shared list,
             // other displays would change as well.
             EXPECT_EQ(s.workspaces[0].align, std::nullopt);
         }},
        {"SharedDefaults on a display drops its list and gaps, keeps match",
         1,
         {},
         {Change::SharedDefaults{}},
         [](const auto& s) {
             // An empty list is how a display says it uses the shared workspaces. The match has to
             // survive, or the entry would no longer belong to its display.
             EXPECT_TRUE(s.monitors[1].workspaces.empty());
             EXPECT_EQ(s.monitors[1].outer_gap, std::nullopt);
             EXPECT_EQ(s.monitors[1].inner_gap, std::nullopt);
             EXPECT_EQ(s.monitors[1].match, "DELL");
         }},
        {"SharedDefaults on a display's workspace copies the shared one of that name",
         1,
         0,
         {Change::SharedDefaults{}},
         [](const auto& s) { EXPECT_EQ(s.monitors[1].workspaces[0], s.workspaces[1]); }},
        {"SharedDefaults without a shared namesake clears the overrides",
         1,
         1,
         {Change::SharedDefaults{}},
         [](const auto& s) { EXPECT_EQ(s.monitors[1].workspaces[1], ws("x")); }},
        {"indexes outside their lists change nothing",
         5,
         0,
         {Change::Columns{1}},
         [](const auto& s) { EXPECT_EQ(s, sample()); }},
        {"a workspace outside the shared list changes nothing",
         {},
         3,
         {Change::Columns{1}},
         [](const auto& s) { EXPECT_EQ(s, sample()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, because `change` edits in place and results would
        // otherwise carry over.
        auto s = sample();
        s.change(c.monitor, c.workspace, c.change);
        c.check(s);
    }
}

// ---- writing ----

struct WriteCase {
    const char* name;
    std::string before;
    // Runs on the value read from `before`; the result is then written into `before` again.
    std::function<void(ce::Layouts&)> edit;
    std::string after;
};

TEST(ConfigEditWrite, ChangesOnlyTheLayoutKeysAndTables) {
    // The leading newline is the blank line that separates the list from whatever precedes it.
    const std::string five =
        "\n[[workspace]]\nname = \"1\"\n\n[[workspace]]\nname = \"2\"\n\n[[workspace]]\n"
        "name = \"3\"\n\n[[workspace]]\nname = \"4\"\n\n[[workspace]]\nname = \"5\"\n";
    // The seven keys with their default values, in the order in which missing ones are added.
    const std::string layout_keys = "default = \"bsp\"\ncolumns = 2\nmin_columns = 1\n"
                                    "align = \"left\"\nrows_from = \"right\"\nouter_gap = 4\n"
                                    "inner_gap = 8\n";
    // Comments stand above the first and third tables, which shows which table a comment belongs
    // to: dropping "c" takes "# third" along, while "# shared" stays with "a".
    const std::string three = "[layout]\n" + layout_keys +
                              "\n# shared\n[[workspace]]\nname = \"a\"\n\n[[workspace]]\n"
                              "name = \"b\"\nlayout = \"rows\"\n\n# third\n[[workspace]]\n"
                              "name = \"c\"\n";
    // In the second case columns is rewritten where it stands, losing the comment at the end of
    // its line, while the missing keys follow it in the usual order, still ahead of the blank line
    // before [bar]. The workspace list has no place in that text yet, so it goes to the end.
    const std::vector<WriteCase> cases{
        {"a bare file gains [layout] with seven keys and five workspaces", "# mine\n", [](auto&) {},
         "# mine\n\n[layout]\n" + layout_keys + five},
        {"an existing [layout] keeps its order, comments and main_ratio",
         "[layout]\n# the ratio\nmain_ratio = 0.6\n# cols\ncolumns = 3   # three\n\n[bar]\n",
         [](auto& s) { s.defaults.columns = 4; },
         "[layout]\n# the ratio\nmain_ratio = 0.6\n# cols\ncolumns = 4\ndefault = \"bsp\"\n"
         "min_columns = 1\nalign = \"left\"\nrows_from = \"right\"\nouter_gap = 4\n"
         "inner_gap = 8\n\n[bar]\n" +
             five},
        {"a cleared override loses its key", three, [](auto& s) { s.workspaces[1].layout = {}; },
         "[layout]\n" + layout_keys +
             "\n# shared\n[[workspace]]\nname = \"a\"\n\n[[workspace]]\nname = \"b\"\n\n"
             "# third\n[[workspace]]\nname = \"c\"\n"},
        {"shrinking drops the last tables with their comments", three,
         [](auto& s) { s.workspaces.resize(1); },
         "[layout]\n" + layout_keys + "\n# shared\n[[workspace]]\nname = \"a\"\n"},
        {"growing appends after the last table", three,
         [](auto& s) {
             // Only the overrides that are set become keys: the new table gets columns and
             // rows_from but no layout, min_columns or align.
             s.workspaces.push_back(ws("d"));
             s.workspaces.back().columns = 2;
             s.workspaces.back().rows_from = RowsFrom::left;
         },
         three + "\n[[workspace]]\nname = \"d\"\ncolumns = 2\nrows_from = \"left\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = read_ok(c.before);
        c.edit(s);
        EXPECT_EQ(write_ok(c.before, s), c.after);
    }
}

TEST(ConfigEditWrite, DisplayEntries) {
    // Already holds the seven keys and a workspace, so writing it adds nothing there and the
    // differences below come from the display entries alone.
    const std::string base = "[layout]\ndefault = \"bsp\"\ncolumns = 2\nmin_columns = 1\n"
                             "align = \"left\"\nrows_from = \"right\"\nouter_gap = 4\n"
                             "inner_gap = 8\n\n[[workspace]]\nname = \"1\"\n";
    // The first entry has a gap and a list but no match; the second has only a match, with a
    // comment above it that must stay attached.
    const std::string two = base + "\n[[monitor]]\nouter_gap = 1\n\n[[monitor.workspace]]\n"
                                   "name = \"a\"\n\n# the second\n[[monitor]]\nmatch = \"LG\"\n";
    const std::vector<WriteCase> cases{
        {"a display no entry took gets an entry holding only match", base,
         [](auto& s) {
             // The fields are the list, the match and the two gaps. Unset gaps and an empty list
             // must not turn into keys.
             s.monitors.push_back({{}, "U2720", {}, {}});
         },
         base + "\n[[monitor]]\nmatch = \"U2720\"\n"},
        {"SharedDefaults on a display removes its list and gaps, keeps match", two,
         [](auto& s) {
             s.monitors[0].match = "DELL";
             s.change(0, {}, {Change::SharedDefaults{}});
         },
         base + "\n[[monitor]]\nmatch = \"DELL\"\n\n# the second\n[[monitor]]\nmatch = \"LG\"\n"},
        {"a new list for the first display stays inside the first entry", two,
         [](auto& s) {
             // TOML attaches [[monitor.workspace]] to the latest [[monitor]] above it. Appended at
             // the end of the text, "b" would belong to the LG entry, so it has to go in before "#
             // the second".
             s.monitors[0].workspaces.push_back(ws("b"));
             s.monitors[1].workspaces = {ws("z")};
         },
         base + "\n[[monitor]]\nouter_gap = 1\n\n[[monitor.workspace]]\nname = \"a\"\n\n"
                "[[monitor.workspace]]\nname = \"b\"\n\n# the second\n[[monitor]]\n"
                "match = \"LG\"\n\n[[monitor.workspace]]\nname = \"z\"\n"},
        {"entries beyond the edited displays stay word for word", two,
         [](auto& s) {
             // Unlike workspaces, entries missing from the value are not deleted from the text:
             // the LG entry survives although the value now has one display.
             s.monitors.resize(1);
             s.monitors[0].inner_gap = 3;
         },
         base + "\n[[monitor]]\nouter_gap = 1\ninner_gap = 3\n\n[[monitor.workspace]]\n"
                "name = \"a\"\n\n# the second\n[[monitor]]\nmatch = \"LG\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = read_ok(c.before);
        c.edit(s);
        const auto out = write_ok(c.before, s);
        EXPECT_EQ(out, c.after);
    }
}

TEST(ConfigEditWrite, SavingAgainChangesNothingAndMatchTextsCannotInject) {
    const auto text = std::string(pallwick::config::default_text());
    auto s = read_ok(text);
    s.change(1, {}, {Change::Layout{Layout::grid}}); // out of range: no display yet
    // Both texts hold quotes, and the match also a line break and a table header. Written
    // unescaped they would end the string early and add an [evil] table.
    s.monitors.push_back({{ws("a\" = 1 #")}, "x\"\n[evil]\n#", 2, {}});
    s.change({}, 2, {Change::Columns{1}});
    const auto once = write_ok(text, s);
    // The first write may add keys; a second one with the same value has to be a fixed point.
    EXPECT_EQ(write_ok(once, s), once);
    // Reading back proves the escaping: the awkward name and match return exactly as they were put
    // in.
    const auto back = read_ok(once);
    EXPECT_EQ(back.monitors, s.monitors);
    EXPECT_EQ(back.workspaces, s.workspaces);
    // Everything outside [layout], the workspace list and the new entry is as it was.
    EXPECT_EQ(once.substr(0, text.find("[layout]")), text.substr(0, text.find("[layout]")));
    // Searched for instead of compared at a fixed offset, since keys added to [layout] may shift
    // what follows.
    EXPECT_NE(once.find(text.substr(text.find("[border]"),
                                    text.find("[[workspace]]") - text.find("[border]"))),
              std::string::npos);
}

TEST(ConfigEditWrite, RefusesTablesOfTheWrongKindAndBadResults) {
    const auto s = read_ok("");
    struct Case {
        std::string text;
        std::string problem;
    };
    // Both texts are valid TOML, but an inline table and a plain array are not the [layout] and
    // [[workspace]] forms the writer edits.
    const std::vector<Case> cases{
        {"layout = { columns = 2 }\n", "`layout` isn't a table"},
        {"workspace = []\n", "`workspace` isn't a list of tables"},
    };
    for (const auto& c : cases) {
        const auto out = ce::write(c.text, s);
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(out.error(), ce::Problems{c.problem});
    }
    // With a display in the value there is an entry to put into `monitor`, which here is an
    // integer.
    auto with_display = s;
    with_display.monitors.push_back({{}, "a", {}, {}});
    EXPECT_EQ(ce::write("monitor = 1\n", with_display).error(),
              ce::Problems{"`monitor` isn't a list of tables"});
    // Now the entry itself is fine, but the display's own list has to go into a `workspace` that
    // is an integer.
    auto own_list = with_display;
    own_list.monitors[0].workspaces = {ws("a")};
    EXPECT_EQ(ce::write("[[monitor]]\nworkspace = 3\n", own_list).error(),
              ce::Problems{"`workspace` isn't a list of tables"});

    const auto not_toml = ce::write("[layout\n", s);
    ASSERT_FALSE(not_toml);
    EXPECT_EQ(not_toml.error().size(), 1u);

    // A shared MinColumns is stored unchecked, so the value asks for at least 5 columns with only
    // 2 allowed. `write` must refuse that instead of returning a text with the conflict in it.
    auto too_many = s;
    too_many.change({}, {}, {Change::MinColumns{5}});
    const auto refused = ce::write("", too_many);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().front().find("min_columns"), std::string::npos);
}

// ---- tying displays to entries ----

MonitorSpec display(std::string key, std::string name, std::vector<std::string> identity) {
    // Only the fields that matter for pairing are filled in; the rest keep their defaults.
    MonitorSpec m;
    m.key = std::move(key);
    m.name = std::move(name);
    m.identity = std::move(identity);
    return m;
}

TEST(ConfigEditMonitors, EachDisplayGetsAnEntryAndAMatchNamingItAlone) {
    // One entry for each situation: a match that fits a display, no match at all, and a match for
    // a display that isn't there.
    const std::string text = "[[monitor]]\nmatch = \"lg\"\nouter_gap = 2\n\n[[monitor]]\n"
                             "inner_gap = 1\n\n[[monitor]]\nmatch = \"gone\"\n";
    const std::vector<MonitorSpec> displays{
        display("k-dell", "Dell", {"k-dell", "DELL U2720", "SN-1"}),
        display("k-lg", "LG", {"k-lg", "LG Ultra", "SN-2"}),
        display("k-3", "Third", {"k-3", "Generic", "SN-3"}),
    };
    const auto got = ce::read_for_monitors(text, displays);
    ASSERT_TRUE(got) << got.error().front();
    // The LG takes the entry matching it; the Dell takes the positional one and gets its key.
    EXPECT_EQ(got->monitor_index, (std::vector<std::size_t>{1, 0, 3}));
    const auto& m = got->settings.monitors;
    ASSERT_EQ(m.size(), 4u);
    // The loose "lg" is replaced by the display's key, which no other display's texts contain.
    EXPECT_EQ(m[0].match, "k-lg");
    EXPECT_EQ(m[0].outer_gap, 2);
    EXPECT_EQ(m[1].match, "k-dell");
    EXPECT_EQ(m[1].inner_gap, 1);
    EXPECT_EQ(m[2].match, "gone"); // offline, kept as it was
    EXPECT_EQ(m[3], (ce::MonitorLayout{{}, "k-3", {}, {}}));

    // Without displays nothing is paired, so no match is rewritten and the result equals a plain
    // read.
    const auto none = ce::read_for_monitors(text, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->monitor_index.empty());
    EXPECT_EQ(none->settings, read_ok(text));
}

TEST(ConfigEditMonitors, IdentityTextsAreTriedFromTheLast) {
    // The keys name both displays, so the identity strings decide.
    const std::vector<MonitorSpec> displays{
        display("Panel", "First", {"Panel A", "SN-1"}),
        display("Panel", "Second", {"Panel AB", "SN-2"}),
    };
    const auto got = ce::read_for_monitors("", displays);
    ASSERT_TRUE(got);
    // "Panel A" is also contained in "Panel AB", so it can't single out the first display. The
    // second could use "Panel AB", but the last text is tried first and "SN-2" already fits it
    // alone.
    EXPECT_EQ(got->settings.monitors[0].match, "SN-1");
    EXPECT_EQ(got->settings.monitors[1].match, "SN-2");

    // Key and identity are the same for both, so no text tells them apart. The whole read is
    // refused, naming the first of the two, as a match fitting both could apply settings to the
    // wrong display.
    const std::vector<MonitorSpec> twins{
        display("Studio", "Studio Display", {"Studio"}),
        display("Studio", "Studio Display (2)", {"Studio"}),
    };
    const auto refused = ce::read_for_monitors("", twins);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ce::Problems{"Cannot uniquely identify monitor Studio Display"});
}

} // namespace
