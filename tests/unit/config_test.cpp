// Checking a configuration: the built-in default, bindings and the list of every problem.

#include "core/config.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace pallwick::config {
namespace {

// gtest's fatal assertions need a void function, so a failed parse is recorded as a non-fatal
// failure with its problem list, and the caller carries on with a default Config.
Config parsed(std::string_view text) {
    auto config = Config::parse(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().to_string());
    return config ? *config : Config{};
}

// Text that parses gives an empty list, so a case that expects problems fails on the comparison
// instead of on reading an error that isn't there.
std::vector<std::string> problems_of(std::string_view text) {
    auto config = Config::parse(text);
    return config ? std::vector<std::string>{} : config.error().problems;
}

Hotkey key(std::string_view text) {
    return Hotkey::parse_for(text, true).value();
}
Command command(std::string_view text) {
    return Command::from_str(text).value();
}

// Keeps the order of config.bindings, so comparing the result checks the registration order as
// well as the contents. Both halves are printed back from their parsed form.
std::vector<std::pair<std::string, std::string>> binding_texts(const Config& config) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& binding : config.bindings)
        out.emplace_back(binding.hotkey.to_string(), binding.command.to_string());
    return out;
}

// The default text's bindings, key text as written and command text.
const std::vector<std::pair<std::string, std::string>> default_bindings{
    {"ctrl+space", "switcher"},
    {"alt+/", "shortcuts"},
    {"alt+shift+o", "reload"},
    {"alt+q", "close"},
    {"alt+m", "minimize"},
    {"alt+return", "exec open -na Terminal"},
    {"alt+h", "focus left"},
    {"alt+j", "focus down"},
    {"alt+k", "focus up"},
    {"alt+l", "focus right"},
    {"alt+shift+[", "focus prev"},
    {"alt+shift+]", "focus next"},
    {"alt+shift+h", "move left"},
    {"alt+shift+j", "move down"},
    {"alt+shift+k", "move up"},
    {"alt+shift+l", "move right"},
    {"alt+shift+return", "promote"},
    {"alt+=", "resize +5"},
    {"alt+-", "resize -5"},
    {"alt+t", "toggle-float"},
    {"alt+f", "toggle-maximize"},
    {"ctrl+alt+f", "toggle-maximize app"},
    {"alt+shift+f", "toggle-monocle"},
    {"alt+shift+r", "retile"},
    {"alt+p", "toggle-pause"},
    {"alt+x", "flip horizontal"},
    {"alt+y", "flip vertical"},
    {"alt+shift+x", "layout next"},
    {"alt+shift+y", "layout prev"},
    {"alt+left", "stack left"},
    {"alt+down", "stack down"},
    {"alt+up", "stack up"},
    {"alt+right", "stack right"},
    {"alt+;", "unstack"},
    {"alt+[", "cycle-stack prev"},
    {"alt+]", "cycle-stack next"},
    {"alt+`", "workspace back"},
    {"alt+1", "workspace 1"},
    {"alt+2", "workspace 2"},
    {"alt+3", "workspace 3"},
    {"alt+4", "workspace 4"},
    {"alt+5", "workspace 5"},
    {"alt+6", "workspace 6"},
    {"alt+7", "workspace 7"},
    {"alt+shift+1", "move-to-workspace 1"},
    {"alt+shift+2", "move-to-workspace 2"},
    {"alt+shift+3", "move-to-workspace 3"},
    {"alt+shift+4", "move-to-workspace 4"},
    {"alt+shift+5", "move-to-workspace 5"},
    {"alt+shift+6", "move-to-workspace 6"},
    {"alt+shift+7", "move-to-workspace 7"},
};

TEST(DefaultConfig, ParsesWithoutProblemsAndEqualsDefaultConfig) {
    const auto config = Config::parse(default_text());
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(*config, Config::default_config());
}

// The table lists the pairs in another order than the one they are registered in, so a copy is
// sorted first. Hotkeys and commands are compared in parsed form, which keeps the test independent
// of how they print.
TEST(DefaultConfig, BindingsAreTheTextsInByteOrderOfKeyText) {
    auto expected = default_bindings;
    // Pairs compare by key text first, and no key text occurs twice, so the command text has no
    // say. `-` and `/` come before the digits and letters: the sorted list begins `alt+-`,
    // `alt+/`, `alt+1` and ends with `ctrl+space`.
    std::ranges::sort(expected); // registration order: byte order of the key texts
    const auto config = Config::default_config();
    // Matches the 51 rows of the table, and has to be fatal: the loop below indexes
    // config.bindings by the table's size.
    ASSERT_EQ(config.bindings.size(), 51u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(config.bindings[i].hotkey, key(expected[i].first));
        EXPECT_EQ(config.bindings[i].command, command(expected[i].second));
    }
}

TEST(DefaultConfig, Settings) {
    const auto config = Config::default_config();
    EXPECT_EQ(config.general, (General{HideMethod::offscreen, false, true}));
    EXPECT_EQ(config.layout.layout, Layout::columns);
    EXPECT_EQ(config.layout.main_ratio, 0.5f);
    EXPECT_EQ(config.layout.columns, 2u);
    EXPECT_EQ(config.layout.min_columns, 1u);
    EXPECT_EQ(config.layout.align, Align::left);
    EXPECT_EQ(config.layout.rows_from, RowsFrom::right);
    EXPECT_EQ(config.layout.outer_gap, 4);
    EXPECT_EQ(config.layout.inner_gap, 8);
    EXPECT_EQ(config.border, (Border{true, 6, {0xae, 0x95, 0xc7}, Colour{0x74, 0x7c, 0x84}}));
    EXPECT_EQ(config.updates, (Updates{true, true}));
    EXPECT_EQ(config.switcher, Switcher{});

    Bar bar; // the text differs from the bar's defaults only in its font
    bar.font = "DejaVu Sans Mono";
    EXPECT_EQ(config.bar, bar);

    std::vector<std::string> names;
    for (const auto& workspace : config.workspaces) {
        names.push_back(workspace.name);
        // Compares each workspace with one that carries nothing but the same name, so any other
        // field that was set shows up; the names are checked after the loop.
        EXPECT_EQ(workspace, (WorkspaceSpec{{}, workspace.name}));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"I", "II", "III", "IV", "V", "VI", "VII"}));

    // Rule is filled by position, with title before bundle, while this helper takes bundle first.
    // Swapped arguments would still compile, as both are optional strings.
    const auto floating = [](std::optional<std::string> bundle, std::optional<std::string> title) {
        return rules::Rule{
            {}, {}, std::move(title), std::move(bundle), rules::RuleAction::float_, {}, {}, {}};
    };
    EXPECT_EQ(config.rules, (std::vector<rules::Rule>{
                                floating("org.gnome.settings", {}),
                                floating("systemsettings", {}),
                                floating({}, "picture-in-picture"),
                                floating({}, "picture in picture"),
                            }));
    EXPECT_TRUE(config.apps.empty());
    EXPECT_TRUE(config.monitors.empty());
}

TEST(DefaultConfig, TextIsPlainCommentedAscii) {
    const auto text = default_text();
    // Fatal because the line loop relies on it. Without a final newline the last find would return
    // npos, end + 1 would wrap to 0 and the loop would start over without end.
    ASSERT_TRUE(text.ends_with('\n'));
    EXPECT_TRUE(
        std::ranges::all_of(text, [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        if (line.starts_with('#')) {
            EXPECT_TRUE(line == "#" || line.starts_with("# ")) << line;
        }
        start = end + 1;
    }
    // It speaks of this system, not of a Mac.
    for (const auto* word :
         {"macOS", "Mac", "Apple", "Option key", "Option char", "Dock", "Cmd+Tab", "menu bar",
          "System Settings", "Developer ID", "notari", "Menlo", "com.apple"})
        EXPECT_EQ(text.find(word), std::string_view::npos) << word;
    // The sections in order.
    std::vector<std::string_view> headers;
    for (const auto* header : {"[general]", "[layout]", "[border]", "[updates]", "[bar]",
                               "[[workspace]]", "[[rule]]", "[switcher]", "[bindings]"})
        headers.push_back(header);
    std::size_t at = 0;
    for (const auto header : headers) {
        // The newlines on both sides make the header fill a whole line: `# [bar]` doesn't count,
        // and neither would a header on the very first line.
        const auto found = text.find(std::string("\n") + std::string(header) + "\n", at);
        ASSERT_NE(found, std::string_view::npos) << header;
        // The next search starts at this match's leading newline, not past its end: headers on
        // adjacent lines share a newline, and skipping it would miss the second one.
        at = found;
    }
}

// An empty text isn't the same as the built-in one: it leaves the other members at their initial
// values and gets three bindings, not 51.
TEST(Bindings, EmptyTextGivesDefaultsAndTheThreeDefaultBindings) {
    const auto config = parsed("");
    Config expected;
    expected.bindings = {{key("alt+/"), command("shortcuts")},
                         {key("alt+f"), command("toggle-maximize")},
                         {key("ctrl+alt+f"), command("toggle-maximize app")}};
    EXPECT_EQ(config, expected);
}

// Bindings from the text come first, sorted by key text, and the defaults follow in their own
// order instead of being sorted in. In the second case `alt+f` therefore stands before the default
// `alt+/`, although `/` sorts before `f`. The third case binds all three default commands itself,
// so nothing is added.
TEST(Bindings, RegistrationOrderAndDefaultsLeftOut) {
    using Texts = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* bindings;
        Texts expected;
    } cases[] = {
        {R"("alt+q" = "close"
            "alt+m" = "minimize")",
         {{"alt+m", "minimize"},
          {"alt+q", "close"},
          {"alt+/", "shortcuts"},
          {"alt+f", "toggle-maximize"},
          {"ctrl+alt+f", "toggle-maximize app"}}},
        // The key is taken: the default toggle-maximize stays out.
        {R"("alt+f" = "retile")",
         {{"alt+f", "retile"}, {"alt+/", "shortcuts"}, {"ctrl+alt+f", "toggle-maximize app"}}},
        // The command is bound: its default key stays free.
        {R"("alt+z" = "toggle-maximize"
            "ctrl+alt+f" = "toggle-maximize app"
            "alt+/" = "shortcuts")",
         {{"alt+/", "shortcuts"},
          {"alt+z", "toggle-maximize"},
          {"ctrl+alt+f", "toggle-maximize app"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bindings);
        EXPECT_EQ(binding_texts(parsed(std::string("[bindings]\n") + c.bindings)), c.expected);
    }
}

// With cmd on three bindings and alt on two, cmd wins; with ctrl on two and alt on one, ctrl wins.
// The ties go to cmd over ctrl and to alt over ctrl. Shift isn't a candidate: `shift+f5` gives
// alt, just as an empty list does.
TEST(Bindings, DragModifierIsTheOneMostBindingsHold) {
    const struct {
        std::vector<std::string> keys;
        uint32_t modifier;
    } cases[] = {
        {{}, keys::alt},
        {{"shift+f5"}, keys::alt},
        {{"cmd+h", "cmd+j", "cmd+l", "alt+x", "ctrl+alt+f"}, keys::cmd},
        {{"ctrl+h", "ctrl+shift+l", "alt+x"}, keys::ctrl},
        {{"cmd+h", "ctrl+l"}, keys::cmd},
        {{"ctrl+h", "alt+l"}, keys::alt},
    };
    for (const auto& c : cases) {
        std::vector<Binding> bindings;
        for (const auto& text : c.keys)
            bindings.push_back({key(text), command("retile")});
        EXPECT_EQ(drag_modifier(bindings), c.modifier) << ::testing::PrintToString(c.keys);
    }
    // All default bindings but `ctrl+space` hold alt, so alt wins with 50 of 51.
    EXPECT_EQ(drag_modifier(Config::default_config().bindings), keys::alt);
}

// Bundle and exe patterns are lower-cased, `Ä` included, while the workspace name `Mail` keeps its
// case. Numbers count from 1 in the text and from 0 in the rule: workspace 2 becomes 1 and monitor
// 3 becomes 2. A workspace is held as std::size_t when given by number and as std::string when
// given by name. The first rule names no action and becomes tile.
TEST(Rules, Conversion) {
    const auto config = parsed(R"(
[[rule]]
bundle = "Com.Example.APP"
workspace = 2
[[rule]]
exe = "ÄRGER*"
maximize = true
[[rule]]
title = "x"
workspace = "Mail"
monitor = 3
action = "ignore"
)");
    EXPECT_EQ(
        config.rules,
        (std::vector<rules::Rule>{
            {{}, {}, {}, "com.example.app", rules::RuleAction::tile, {}, std::size_t{1}, {}},
            {"ärger*", {}, {}, {}, {}, true, {}, {}},
            {{}, {}, "x", {}, rules::RuleAction::ignore, {}, std::string("Mail"), std::size_t{2}},
        }));
}

// Parsing gathers problems instead of stopping at the first, in a fixed order of sections. The
// last case writes bindings first and layout last, and still gets layout, workspaces, bar,
// monitors, rules, applications and bindings.
TEST(Problems, EveryProblemOfAFileInOrder) {
    // The limit for layout.min_columns is the columns value as read. With columns = 3, a 4 fails;
    // with columns = 9, a 9 passes and just the columns value is reported. A workspace's own
    // min_columns is held to 1–8 instead, whatever its columns are.
    const struct {
        const char* name;
        const char* text;
        // A rule gives its first failed check: the second one has workspace 0 and monitor 0, and
        // the workspace is reported. An application can fail twice, as `a b` does for its id and
        // its missing fields. `web` passes, since `.URL` in capitals and spaces around the address
        // are accepted. A [[monitor]] without match isn't reported as empty, but one with two
        // spaces is.
        std::vector<std::string> problems;
    } cases[] = {
        {"layout ranges",
         "[layout]\nmain_ratio = 0.95\ncolumns = 3\nmin_columns = 4\nouter_gap = -1\ninner_gap = "
         "201",
         {"layout.main_ratio must be 0.1–0.9, found 0.95",
          "layout.min_columns must be 1–3 (layout.columns), found 4",
          "layout.outer_gap must be 0–200, found -1", "layout.inner_gap must be 0–200, found 201"}},
        {"min_columns against columns as read",
         "[layout]\ncolumns = 9\nmin_columns = 9",
         {"layout.columns must be 1–8, found 9"}},
        {"columns 0", "[layout]\ncolumns = 0", {"layout.columns must be 1–8, found 0"}},
        {"ratio as an integer",
         "[layout]\nmain_ratio = 1",
         {"layout.main_ratio must be 0.1–0.9, found 1"}},
        {"ratio nan",
         "[layout]\nmain_ratio = nan",
         {"layout.main_ratio must be 0.1–0.9, found nan"}},
        {"border and bar",
         "[border]\nwidth = 0\n[bar]\nheight = 12\nfont_size = 48.5\nfont = \" \\t \"",
         {"border.width must be 1–32, found 0", "bar.height must be 16–96, found 12",
          "bar.font_size must be 6–48, found 48.5", "bar.font is empty"}},
        {"workspaces",
         R"([[workspace]]
name = "a"
columns = 0
min_columns = 9
[[workspace]]
name = " "
[[workspace]]
name = "a"
[[workspace]]
name = "a"
columns = 8
min_columns = 12)",
         {"[[workspace]]: workspace `a` columns must be 1–8, found 0",
          "[[workspace]]: workspace `a` min_columns must be 1–8, found 9",
          "[[workspace]]: a workspace has an empty name",
          "[[workspace]]: workspace name `a` is used twice",
          "[[workspace]]: workspace `a` min_columns must be 1–8, found 12",
          "[[workspace]]: workspace name `a` is used twice"}},
        {"monitors",
         R"([[monitor]]
match = "  "
outer_gap = 201
inner_gap = -5
[[monitor.workspace]]
name = "x"
[[monitor.workspace]]
name = "x"
[[monitor]]
outer_gap = 0
[[monitor]]
inner_gap = 300)",
         {"[[monitor]] 1: workspace name `x` is used twice",
          "[[monitor]] 1 outer_gap must be 0–200, found 201",
          "[[monitor]] 1 inner_gap must be 0–200, found -5", "[[monitor]] 1: match is empty",
          "[[monitor]] 3 inner_gap must be 0–200, found 300"}},
        {"rules: the first failed check of each",
         R"([[rule]]
action = "float"
[[rule]]
bundle = "a"
workspace = 0
monitor = 0
[[rule]]
bundle = "a"
monitor = 0
[[rule]]
title = "a"
[[rule]]
exe = "ok"
maximize = false)",
         {"[[rule]] 1 needs at least one of exe, class, title or bundle",
          "[[rule]] 2: workspace numbers start at 1", "[[rule]] 3: monitor numbers start at 1",
          "[[rule]] 4 needs an action, a workspace, a monitor or maximize"}},
        {"applications in id order",
         R"([apps.zed]
name = "Zed"
launch = "/Applications/Zed.app"
[apps."a b"]
name = "x"
[apps.web]
name = "Docs"
launch = "Docs.URL"
arguments = " https://example.com "
[apps.""]
name = "n"
launch = "l"
bundle = "b")",
         {"apps.: id must contain only letters, numbers, hyphens or underscores",
          "apps.a b: id must contain only letters, numbers, hyphens or underscores",
          "apps.a b: needs name, launch and one of path, exe, aumid or bundle (or a .url launch "
          "with its URL in arguments)",
          "apps.zed: needs name, launch and one of path, exe, aumid or bundle (or a .url launch "
          "with its URL in arguments)"}},
        {"bindings",
         R"([apps.mail]
name = "Mail"
launch = "/Applications/Mail.app"
bundle = "com.apple.mail"
[bindings]
"alt+nokey" = "nocommand"
"alt+1" = "app mail"
"alt+2" = "app notes"
"alt+3" = "bind-app mail alt+m"
"alt+4" = "switcher-option theme dark"
"alt+p" = "ping"
"alt+s" = "state"
"alt+5" = "focus left"
"alt+6" = "subscribe"
"alt+7" = "apps"
"option+5" = "focus right"
"opt+5" = "focus up")",
         {"bindings.alt+2: application id is not in [apps]",
          "bindings.alt+3: configuration edits cannot be hotkeys",
          "bindings.alt+4: configuration edits cannot be hotkeys",
          "bindings.\"alt+6\": `subscribe` only works from the command line",
          "bindings.\"alt+7\": `apps` only works from the command line",
          "bindings.\"alt+nokey\": `nokey` in `alt+nokey` is not a key name",
          "bindings.\"alt+nokey\": `nocommand` is not a command",
          "bindings.\"alt+p\": `ping` only works from the command line",
          "bindings.\"alt+s\": `state` only works from the command line",
          "bindings: \"opt+5\" and \"alt+5\" are the same key",
          "bindings: \"option+5\" and \"opt+5\" are the same key"}},
        {"sections in order",
         R"([bindings]
"alt+p" = "ping"
[apps.x]
[[rule]]
[[monitor]]
outer_gap = -1
[bar]
height = 0
[[workspace]]
name = ""
[layout]
columns = 0)",
         {"layout.columns must be 1–8, found 0", "[[workspace]]: a workspace has an empty name",
          "bar.height must be 16–96, found 0", "[[monitor]] 1 outer_gap must be 0–200, found -1",
          "[[rule]] 1 needs at least one of exe, class, title or bundle",
          "apps.x: needs name, launch and one of path, exe, aumid or bundle (or a .url launch "
          "with its URL in arguments)",
          "bindings.\"alt+p\": `ping` only works from the command line"}},
    };
    // In the bindings case, unknown applications and configuration edits come first and clashing
    // keys last. `alt+nokey` gives two problems, one for the key and one for the command. `alt+5`,
    // `opt+5` and `option+5` are one key; each clash names the spelling sorted just before it, so
    // three spellings give two problems.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problems_of(c.text), c.problems);
    }
}

// The excess is reported once, ahead of the checks of the entries. The first `w` is accepted and
// the other 20 are duplicates, so 1 + 20 problems happen to equal the number of workspaces.
TEST(Problems, MoreThanTwentyWorkspacesAreCountedAndStillChecked) {
    std::string text;
    for (int i = 0; i < 21; ++i)
        text += "[[workspace]]\nname = \"w\"\n";
    const auto problems = problems_of(text);
    ASSERT_EQ(problems.size(), 21u);
    EXPECT_EQ(problems[0], "[[workspace]]: at most 20 workspaces, found 21");
    EXPECT_EQ(problems[1], "[[workspace]]: workspace name `w` is used twice");
}

// A launch ending in `.url` with its address in arguments takes the place of path, exe, aumid or
// bundle, so this entry parses with none of them.
TEST(Problems, AValidInternetShortcutNeedsNoIdentity) {
    const auto config = parsed(R"([apps.docs]
name = "Docs"
launch = "docs.url"
arguments = "https://example.com")");
    EXPECT_EQ(config.apps.at("docs").arguments, "https://example.com");
}

// Problems are joined by newlines with none at the end. A newline inside a problem is kept as it
// is, so its second line gets no hyphen and has to bring its own indent.
TEST(Problems, DisplayFormPutsAHyphenBeforeEachProblem) {
    EXPECT_EQ(ConfigError{}.to_string(), "");
    EXPECT_EQ(fmt::format("{}", ConfigError{{"one", "two\n  more"}}), "- one\n- two\n  more");
}

} // namespace
} // namespace pallwick::config
