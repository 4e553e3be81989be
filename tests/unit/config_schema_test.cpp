// Reading the file onto records: defaults, the reader's messages with their place, and texts
// that are not configurations at all.

#include "core/config.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick::config {
namespace {

// Stops at the records, before the checks that `Config::parse` adds, so values out of range can be
// looked at. On failure the test goes on with a blank record.
Raw raw_of(std::string_view text) {
    auto raw = parse_raw(text);
    EXPECT_TRUE(raw.has_value()) << (raw ? "" : raw.error().to_string());
    return raw ? *raw : Raw{};
}

// The one problem of a text the reader refuses.
std::string refusal(std::string_view text) {
    const auto config = Config::parse(text);
    // A text accepted by mistake yields a string that matches no expected message, so the
    // comparison reports it instead of reading an error that isn't there.
    if (config) return "(accepted)";
    EXPECT_EQ(config.error().problems.size(), 1u);
    return config.error().problems.front();
}

TEST(Reader, AbsentAndEmptySectionsGiveDefaults) {
    // A section header without keys must mean the same as no header.
    EXPECT_EQ(raw_of(""), Raw{});
    EXPECT_EQ(raw_of("[general]\n[layout]\n[border]\n[bar]\n[updates]\n[switcher]\n[apps]\n"
                     "[bindings]\n"),
              Raw{});
    // Bar{} is the bar's default record.
    EXPECT_EQ(Bar{},
              (Bar{true, BarPosition::auto_, 30, "JetBrains Mono", 13.0f, Colour{0x1c, 0x20, 0x23},
                   Colour{0xc7, 0xcc, 0xd1}, Colour{0xae, 0x95, 0xc7}, Colour{0x74, 0x7c, 0x84},
                   true, true, true, true, true, true, false, false, false, false}));
}

TEST(Reader, SectionValues) {
    LayoutDefaults layout;
    layout.columns = 3;
    // One given key leaves its neighbours at their defaults.
    EXPECT_EQ(raw_of("[layout]\ncolumns = 3").layout, layout);
    // Key order inside a section has no effect on the record.
    EXPECT_EQ(raw_of("[layout]\ninner_gap = 1\ndefault = \"grid\"").layout,
              raw_of("[layout]\ndefault = \"grid\"\ninner_gap = 1").layout);

    const auto raw = raw_of(R"(
[general]
hide_method = "hide"
[bar]
font_size = 14
position = "bottom"
background = "#AE95c7"
[border]
focused = "#000000"
unfocused = "#ffffff"
[switcher]
win_tap = "left"
theme = "dark"
monitor = "cursor"
)");
    EXPECT_EQ(raw.general.hide_method, HideMethod::hide);
    EXPECT_EQ(raw.bar.font_size, 14.0f);
    EXPECT_EQ(raw.bar.position, BarPosition::bottom);
    // Hex digits may mix upper and lower case.
    EXPECT_EQ(raw.bar.background, (Colour{0xae, 0x95, 0xc7}));
    EXPECT_EQ(raw.border.focused, Colour{});
    EXPECT_EQ(raw.border.unfocused, (Colour{0xff, 0xff, 0xff}));
    // `enabled` is not in the text, so it keeps its default, true.
    EXPECT_EQ(raw.switcher,
              (Switcher{true, SwitcherTheme::dark, SwitcherMonitor::cursor, WinTap::left}));
}

// Covers the ways TOML can write nested list entries: headers, inline tables and dotted
// sub-tables. A sub-table header belongs to the latest [[monitor]] above it.
TEST(Reader, ListEntries) {
    const auto raw = raw_of(R"(
[[monitor]]
[[monitor]]
match = "DELL"
single_window_padding = { right = 1720 }
outer_gap = -5
[[monitor.workspace]]
name = "a"
layout = "rows"
[[monitor]]
workspace = [{ name = "b", columns = 0, min_columns = 12, align = "center", rows_from = "left" }]
[monitor.single_window_padding]
top = 3
[[monitor]]
[[monitor.workspace]]
name = "d"
[[rule]]
[[rule]]
workspace = 3
[[rule]]
workspace = "3"
[apps.blank]
[bindings]
"alt+j" = "focus down"
"alt+h" = "focus left"
)");
    // A bare header still counts as an entry, so there are four. The size is asserted because the
    // lines below index into the list.
    ASSERT_EQ(raw.monitor.size(), 4u);
    EXPECT_EQ(raw.monitor[0], MonitorEntry{});
    MonitorEntry second;
    second.match = "DELL";
    second.single_window_padding.right = 1720;
    // Negative gaps pass here: the reader checks types, and any limits on the value are not its
    // concern.
    second.outer_gap = -5;
    // The inner braces fill the layout options, the string after them is the name.
    second.workspace = {WorkspaceSpec{{.layout = Layout::rows}, "a"}};
    EXPECT_EQ(raw.monitor[1], second);
    // Its header comes after the third entry's inline workspace list and still lands in that
    // entry. Only the top side is set.
    EXPECT_EQ(raw.monitor[2].single_window_padding, (Padding{0, 3, 0, 0}));
    // 0 columns with a minimum of 12 makes no sense as a setting, yet the reader stores it as
    // written.
    EXPECT_EQ(raw.monitor[2].workspace,
              (std::vector<WorkspaceSpec>{{{{}, 0u, 12u, Align::center, RowsFrom::left}, "b"}}));
    EXPECT_EQ(raw.monitor[3].workspace, (std::vector<WorkspaceSpec>{{{}, "d"}}));
    ASSERT_EQ(raw.rule.size(), 3u);
    EXPECT_EQ(raw.rule[0], RawRule{});
    // The TOML type decides the kind of reference: an integer gives the number form, a quoted "3"
    // the text form. They must not be merged.
    EXPECT_EQ(raw.rule[1].workspace, WorkspaceRef(std::size_t{3}));
    EXPECT_EQ(raw.rule[2].workspace, WorkspaceRef(std::string("3")));
    EXPECT_EQ(raw.apps.at("blank"), switcher::App{});
    // Bindings are kept sorted by key, so "alt+h" comes first although the text gives it second.
    EXPECT_EQ(raw.bindings.begin()->first, "alt+h");
}

TEST(Reader, MessagesWithLineAndColumn) {
    // Positions count from 1. An unknown field is placed at its key, a bad value at the start of
    // the value (column 10 after `height = `), and a missing field at the header of its table. Two
    // alternatives are joined with "or", longer lists start with "one of". Numbers are shown in
    // decimal however they were written, so 0xae95c7 appears as 11441607. 2147483648 is one more
    // than an i32 can hold.
    const struct {
        const char* text;
        const char* first_line; // "line L, column C: message"
    } cases[] = {
        {"x = 1",
         "line 1, column 1: unknown field `x`, expected one of `general`, `layout`, `border`, "
         "`bar`, `updates`, `switcher`, `apps`, `workspace`, `monitor`, `rule`, `bindings`"},
        {"[switcher]\nTheme = \"dark\"",
         "line 2, column 1: unknown field `Theme`, expected one of `enabled`, `theme`, "
         "`monitor`, `win_tap`"},
        {"[updates]\nenabled = true",
         "line 2, column 1: unknown field `enabled`, expected `check` or `install`"},
        {"[switcher]\ntheme = \"Dark\"",
         "line 2, column 9: unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {"[switcher]\nwin_tap = \"right\"",
         "line 2, column 11: unknown variant `right`, expected `off` or `left`"},
        {"[layout]\ndefault = 3", "line 2, column 11: wanted string or table"},
        {"[layout]\ndefault = \"Grid\"",
         "line 2, column 11: unknown variant `Grid`, expected one of `bsp`, `columns`, `rows`, "
         "`tall`, `grid`, `scrolling`"},
        {"updates = false",
         "line 1, column 11: invalid type: boolean `false`, expected struct Updates"},
        {"[bar]\nheight = 30.0",
         "line 2, column 10: invalid type: floating point `30.0`, expected u32"},
        {"[bar]\nheight = -1", "line 2, column 10: invalid value: integer `-1`, expected u32"},
        {"[bar]\nfont = 1", "line 2, column 8: invalid type: integer `1`, expected a string"},
        {"[bar]\nshow_cpu = \"yes\"",
         "line 2, column 12: invalid type: string \"yes\", expected a boolean"},
        {"[bar]\nfont_size = \"big\"",
         "line 2, column 13: invalid type: string \"big\", expected f32"},
        // The smallest key in byte order is reported, wherever it stands.
        {"[bar]\nheight = -1\naccent = \"purple\"",
         "line 3, column 10: `purple` is not a colour like \"#ae95c7\""},
        {"[border]\nfocused = 0xae95c7",
         "line 2, column 11: invalid type: integer `11441607`, expected a string"},
        {"[layout]\ninner_gap = 2147483648",
         "line 2, column 13: invalid value: integer `2147483648`, expected i32"},
        {"[layout]\ncolumns = -2",
         "line 2, column 11: invalid value: integer `-2`, expected usize"},
        {"[[workspace]]\nlayout = \"bsp\"", "line 1, column 1: missing field `name`"},
        {"workspace = [\"I\", \"II\"]",
         "line 1, column 14: invalid type: string \"I\", expected struct WorkspaceSpec"},
        {"workspace = 1", "line 1, column 13: invalid type: integer `1`, expected a sequence"},
        // List entries take their keys as written: the first bad key is reported.
        {"[[workspace]]\nname = \"a\"\ngap = 1\nalign = 3",
         "line 3, column 1: unknown field `gap`, expected one of `name`, `layout`, `columns`, "
         "`min_columns`, `align`, `rows_from`"},
        {"[[workspace]]\nname = \"a\"\ncolumns = -1",
         "line 3, column 11: invalid value: integer `-1`, expected usize"},
        {"[[monitor]]\nsingle_window_padding = 100",
         "line 2, column 25: invalid type: integer `100`, expected struct Padding"},
        {"[[monitor]]\nouter_gap = 2147483648",
         "line 2, column 13: invalid value: integer `2147483648`, expected i32"},
        {"[[monitor]]\nname = \"x\"",
         "line 2, column 1: unknown field `name`, expected one of `match`, `workspace`, "
         "`single_window_padding`, `outer_gap`, `inner_gap`"},
        {"[[rule]]\nworkspace = -1",
         "line 2, column 13: data did not match any variant of untagged enum WorkspaceRef"},
        {"[[rule]]\nworkspace = 2.5",
         "line 2, column 13: data did not match any variant of untagged enum WorkspaceRef"},
        {"[[rule]]\nworkspace = true",
         "line 2, column 13: data did not match any variant of untagged enum WorkspaceRef"},
        {"[[rule]]\naction = \"hide\"",
         "line 2, column 10: unknown variant `hide`, expected one of `ignore`, `float`, `tile`"},
        {"[apps.x]\nicon = \"a.png\"",
         "line 2, column 1: unknown field `icon`, expected one of `name`, `launch`, `path`, "
         "`exe`, `aumid`, `arguments`, `bundle`"},
        {"[apps.x]\nname = 1", "line 2, column 8: invalid type: integer `1`, expected a string"},
        {"apps = 1", "line 1, column 8: invalid type: integer `1`, expected a map"},
        {"[bindings]\n\"alt+h\" = 1",
         "line 2, column 11: invalid type: integer `1`, expected a string"},
        {"bindings = [1]", "line 1, column 12: invalid type: sequence, expected a map"},
        {"[bindings]\n\"alt+6\" = \"workspace 6\"\n\"alt+6\" = \"workspace 7\"",
         "line 3, column 1: `alt+6` is given twice"},
        {"[apps.\"my-app\"]\nname = \"Mine\"\n[apps.\"my-app\"]",
         "line 3, column 1: Error while parsing table header: cannot redefine existing table "
         "'apps.\"my-app\"'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto problem = refusal(c.text);
        // Only the message line is compared; the excerpt of the text that may follow has its own
        // test.
        EXPECT_EQ(problem.substr(0, problem.find('\n')), c.first_line);
    }
}

// `accent = ` is nine characters long, so the value starts in column 10 and the caret sits under
// its opening quote. The message ends without a line break.
TEST(Reader, ProblemShowsTheOffendingLineWithACaret) {
    EXPECT_EQ(refusal("[bar]\nheight = 30\naccent = \"red\"\n"),
              "line 3, column 10: `red` is not a colour like \"#ae95c7\"\n"
              "  |\n"
              "3 | accent = \"red\"\n"
              "  |          ^");
}

// Nothing is read onto records once the text fails to parse. A key given twice counts as such a
// failure, just like an open quote or bracket.
TEST(Reader, SyntaxErrorsAreTheOnlyProblem) {
    // An out-of-range value after the syntax error is not reported.
    for (const char* text : {"[layout]\ncolumns = 0\nmain_ratio = = 3\n", "a = 1\na = 2\n",
                             "[bar]\nfont = \"Menlo\n", "[layout\n"}) {
        SCOPED_TRACE(text);
        const auto problem = refusal(text);
        EXPECT_TRUE(problem.starts_with("line ")) << problem;
        EXPECT_EQ(problem.find("layout.columns"), std::string::npos);
    }
    EXPECT_TRUE(refusal("[layout]\ncolumns = 0\nmain_ratio = = 3\n").starts_with("line 3, column"));
}

// Hostile or damaged input must end in one short, printable problem that `refusal` can return,
// whatever its size or depth.
TEST(Reader, TextsThatAreNoConfigurationGetOneClearProblem) {
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 7919 + 13) % 256);
    std::string deep_header = "[";
    std::string deep_dotted;
    // Far beyond the limit of 128 levels. In a dotted key, level n starts at column 2n - 1, so the
    // first level too many, 129, is at column 257. The header's opening bracket shifts that to
    // 258.
    for (int i = 0; i < 100000; ++i) {
        deep_header += i ? ".a" : "a";
        deep_dotted += i ? ".a" : "a";
    }
    deep_header += "]\n";
    deep_dotted += " = 1\n";
    // Nesting through values instead of keys. For these two only the beginning of the position is
    // compared, not the exact column.
    std::string deep_inline = "x = ";
    std::string deep_array = "x = ";
    for (int i = 0; i < 1000; ++i) {
        deep_inline += "{a = ";
        deep_array += "[";
    }
    deep_inline += std::string(1000, '}');
    deep_array += std::string(1000, ']');
    // A single comment, harmless apart from its length, so only the size can cause the refusal: 8
    // * 1024 * 1024 + 2 = 8388610 bytes.
    std::string huge = "# ";
    huge += std::string(8 * 1024 * 1024, 'x');

    const struct {
        const char* name;
        // Has to be a std::string because of the NUL case: its explicit length, 19, keeps the
        // bytes after the NUL, where a plain literal would end.
        std::string text;
        const char* starts_with;
    } cases[] = {
        {"binary junk", junk, "line 1, column 2: a character outside ASCII"},
        {"invalid UTF-8 in a string", "[bar]\nfont = \"Men\xC0\xAFlo\"\n", "line 2, column "},
        {"NUL byte", std::string("[bar]\n\0height = 20\n", 19), "line 2, column 1: "},
        {"deeply nested header", deep_header,
         "line 1, column 258: keys or values nested more than 128 levels deep"},
        {"deeply nested dotted key", deep_dotted,
         "line 1, column 257: keys or values nested more than 128 levels deep"},
        {"non-ASCII outside a string", "[bar]\nheight = 20\xC2\xA1\n",
         "line 2, column 12: a character outside ASCII stands outside a string or comment"},
        {"line break in a table header", "\n[\n",
         "line 2, column 2: line break inside a table "
         "header"},
        {"deeply nested inline tables", deep_inline, "line 1, column "},
        {"deeply nested arrays", deep_array, "line 1, column "},
        {"huge file", huge, "the configuration is 8388610 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = refusal(c.text);
        // The output is cut at 200 characters so that a failure doesn't flood the log.
        EXPECT_TRUE(problem.starts_with(c.starts_with)) << problem.substr(0, 200);
        // What is shown of the line is valid text without control characters, and short.
        for (const char ch : problem)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
        // Some of these lines are over 100000 characters long, so the excerpt has to be clipped to
        // stay under this bound.
        EXPECT_LT(problem.size(), 600u);
    }
}

// The depth check must know where strings and comments begin and end: 5000 dots counted as key
// separators would be far over the limit of 128.
TEST(Reader, DotsInsideStringsAndCommentsDoNotCountAsNesting) {
    const std::string dots(5000, '.');
    // The dots stand in a comment, a basic string and a multi-line literal string. The last
    // comment holds a lone quote, which must not be taken for the start of another string.
    const auto raw = raw_of("# " + dots + "\n[bar]\nfont = \"" + dots + "\"\n[[monitor]]\n" +
                            "match = '''\n" + dots + "\n" + dots + "'''\n# '\n");
    EXPECT_EQ(raw.bar.font, dots);
    ASSERT_EQ(raw.monitor.size(), 1u);
    // TOML drops a line break directly after the opening quotes, so the value begins with the
    // dots; the one in the middle is kept.
    EXPECT_EQ(raw.monitor[0].match, dots + "\n" + dots);
}

TEST(Colour, Notation) {
    EXPECT_EQ(parse_colour("#ae95c7"), (Colour{0xae, 0x95, 0xc7}));
    EXPECT_EQ(parse_colour("#AE95C7"), parse_colour("#ae95c7"));
    // In turn: five digits, eight digits, no hash, the three-digit short form, a letter that isn't
    // hex, a colour name and nothing at all.
    for (const char* bad : {"#ae95c", "#ae95c7ff", "ae95c7", "#fff", "#ae95g7", "purple", ""}) {
        SCOPED_TRACE(bad);
        // The message carries no position here; the reader puts line and column in front when the
        // colour comes from a file.
        EXPECT_EQ(parse_colour(bad).error(),
                  std::string("`") + bad + "` is not a colour like \"#ae95c7\"");
    }
}

TEST(App, FieldsByExactName) {
    switcher::App app;
    // Looks up each field by name and writes the name itself into the member found. A name leading
    // to the wrong member would leave a text in the wrong place and break the comparison below.
    for (const auto& [name, field] : switcher::app_fields) {
        // ASSERT, because the result is dereferenced next.
        ASSERT_TRUE(switcher::visit_app_field(name));
        app.*(*switcher::visit_app_field(name)) = name;
    }
    EXPECT_EQ(app,
              (switcher::App{"name", "launch", "path", "exe", "aumid", "arguments", "bundle"}));
    // Case counts: "Name" is refused even though `name` exists.
    EXPECT_EQ(switcher::visit_app_field("Name").error(),
              "unknown field `Name`, expected one of `name`, `launch`, `path`, `exe`, `aumid`, "
              "`arguments`, `bundle`");
}

// A shortcut needs a `launch` ending in .url, in any case, and arguments that aren't blank. A
// path, exe or aumid rules it out, since the app can then be started in another way; a bundle
// doesn't.
TEST(App, InternetShortcut) {
    const struct {
        // Values stand in field order: name, launch, path, exe, aumid, arguments, bundle.
        switcher::App app;
        bool shortcut;
    } cases[] = {
        {{"", "Site.URL", "", "", "", "https://x", ""}, true},
        {{"", "site.url", "", "", "", " \t", ""}, false},
        {{"", "site.url", "", "", "", "", ""}, false},
        {{"", "site.url.txt", "", "", "", "https://x", ""}, false},
        {{"", "site.url", "/p", "", "", "https://x", ""}, false},
        {{"", "site.url", "", "e", "", "https://x", ""}, false},
        {{"", "site.url", "", "", "a", "https://x", ""}, false},
        {{"", "site.url", "", "", "", "https://x", "com.bundle"}, true},
    };
    for (const auto& c : cases) {
        // These cases have no names, so the trace joins the fields that decide the answer.
        SCOPED_TRACE(c.app.launch + "|" + c.app.arguments + "|" + c.app.path + c.app.exe +
                     c.app.aumid);
        EXPECT_EQ(c.app.is_internet_shortcut(), c.shortcut);
    }
}

} // namespace
} // namespace pallwick::config
