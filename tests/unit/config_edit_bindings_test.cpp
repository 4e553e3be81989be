/*
 * Checks the edits of the configuration text: most of the functions called take the text as it
 * stands and return either the new text or a list of problems. Most tests compare that new text
 * byte for byte, so comments, quoting and the place of an entry count as part of the result.
 * Others feed the result back to the reader, Config::parse, and look at the settings it yields.
 * The small helpers at the top unwrap results and record a failure when the outcome is the wrong
 * one. The last tests run the edits over many ways of writing the same tables, and over random
 * sequences in which an accepted result is the input of the next edit.
 */
#include "core/config_edit.hpp"
#include "tests/support/small_stack.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace ce = pallwick::config_edit;
using pallwick::Hotkey;
using pallwick::WindowFacts;
using pallwick::config::Config;
using pallwick::switcher::App;

namespace {

// Kept as a std::string so that tests can append to it and compare it whole. It serves as the
// realistic input, next to the short hand-written texts.
const std::string builtin(pallwick::config::default_text());

// The text must be a valid hotkey, because the parse result is dereferenced without a check.
Hotkey key(std::string_view text) {
    return *Hotkey::from_str(text);
}

// A failed result adds a test failure showing the first problem, then yields an empty string. The
// failure is not fatal, so the remaining rows of a table still run.
std::string ok(const ce::Result<std::string>& r) {
    if (!r) ADD_FAILURE() << r.error().front();
    return r.value_or("");
}

// The counterpart of ok(): here success is the failure, and the unexpected text is shown. It then
// returns an empty list, which differs from the problems a test expects.
ce::Problems problems(const ce::Result<std::string>& r) {
    if (r) ADD_FAILURE() << "succeeded: " << *r;
    return r ? ce::Problems{} : r.error();
}

// Unwraps the list as ok() does for text. An unreadable text gives an empty list along with a
// recorded failure, so an expected empty list can't hide it.
std::vector<ce::Shortcut> bindings(std::string_view text) {
    auto list = ce::read_bindings(text);
    if (!list) ADD_FAILURE() << list.error().front();
    return list.value_or(std::vector<ce::Shortcut>{});
}

// The launch path is built from the name, so "Notes" gives "/Applications/Notes.app". It reads
// a.name because the parameter has been moved from by then. The path field stays at its default,
// and tests that need it set it themselves.
App app(std::string name, std::string bundle) {
    App a;
    a.name = std::move(name);
    a.launch = "/Applications/" + a.name + ".app";
    a.bundle = std::move(bundle);
    return a;
}

// ---- bindings ----

TEST(ConfigEditBindings, ReadListsTheFileEntriesOnly) {
    const auto list = bindings(builtin);
    ASSERT_FALSE(list.empty());
    // The first and last entries together show that the list keeps the order of the file, which
    // the tests below rely on when they index into it.
    EXPECT_EQ(list.front(), (ce::Shortcut{"ctrl+space", "switcher"}));
    EXPECT_EQ(list.back(), (ce::Shortcut{"alt+shift+7", "move-to-workspace 7"}));
    EXPECT_TRUE(bindings("[general]\n").empty()); // defaults added by the reader are not listed
    EXPECT_EQ(bindings("bindings = { \"alt+h\" = \"focus left\" }\n"),
              (std::vector<ce::Shortcut>{{"alt+h", "focus left"}}));
}

TEST(ConfigEditBindings, WriteChangesOnlyWhatDiffers) {
    struct Case {
        const char* name;
        std::string before;
        std::function<void(std::vector<ce::Shortcut>&)> edit;
        std::string after;
    };
    // The first entry has a single-quoted key and a comment after its value, neither of which the
    // writer's standard form would produce. If an edit of the other entry rewrote this line too,
    // the comparison would show it.
    const std::string file = "[bindings]\n# left\n'alt+h' = \"focus left\"  # h\n"
                             "# full\n\"alt+f\" = \"toggle-float\"\n";
    // Rewriting an entry also drops the comment line above it: in the second row "# full"
    // disappears with the old alt+f line, while "# left" and "# h" stay with the untouched alt+h.
    // An empty list removes entries but leaves a [bindings] header, and adds one where the file
    // had none.
    const std::vector<Case> cases{
        {"the file's own list gives the text back", file, [](auto&) {}, file},
        {"a changed command rewrites that one line in standard form", file,
         [](auto& l) { l[1].command = "toggle-monocle"; },
         "[bindings]\n# left\n'alt+h' = \"focus left\"  # h\n\"alt+f\" = \"toggle-monocle\"\n"},
        {"a removed binding takes its comments along; a new one goes last", file,
         [](auto& l) {
             // Index 0 is alt+h, so both "# left" above it and "# h" behind it must go.
             l.erase(l.begin());
             l.push_back({"alt+shift+q", "close"});
         },
         "[bindings]\n# full\n\"alt+f\" = \"toggle-float\"\n\"alt+shift+q\" = \"close\"\n"},
        {"an empty list on a file without bindings adds the table", "[general]\n", [](auto&) {},
         "[general]\n\n[bindings]\n"},
        {"an empty list keeps the header", file, [](auto& l) { l.clear(); }, "[bindings]\n"},
        {"an inline table is edited where it is", "bindings = { \"alt+h\" = \"focus left\" }\n",
         [](auto& l) {
             l.push_back({"alt+l", "focus right"});
         },
         "bindings = { \"alt+h\" = \"focus left\", \"alt+l\" = \"focus right\" }\n"},
        {"entries that are not strings go when the list lacks them",
         "[bindings]\n\"alt+h\" = \"focus left\"\n", [](auto& l) { l.clear(); }, "[bindings]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts as the file's own, so the edit is the only difference that the writer
        // sees.
        auto list = bindings(c.before);
        c.edit(list);
        EXPECT_EQ(ok(ce::write_bindings(c.before, list)), c.after);
    }
    // The same round trip on the built-in text, which is longer than the rows above and must come
    // back unchanged.
    EXPECT_EQ(ok(ce::write_bindings(builtin, bindings(builtin))), builtin);
}

TEST(ConfigEditBindings, WriteProblems) {
    EXPECT_EQ(problems(ce::write_bindings("bindings = 3\n", {})),
              ce::Problems{"`bindings` isn't a table"});
    // Only the key has to be unique. alt+a appears twice with different commands and is reported,
    // while close bound to both alt+a and alt+b is not.
    EXPECT_EQ(problems(ce::write_bindings(
                  "", {{"alt+a", "close"}, {"alt+b", "close"}, {"alt+a", "reload"}})),
              ce::Problems{"Duplicate shortcut: alt+a"});
    // Different texts of one key pass the duplicate test; the reader reports the clash.
    const auto clash = problems(ce::write_bindings("", {{"alt+h", "close"}, {"Alt+H", "reload"}}));
    // Fatal on purpose, since front() on the next lines needs an element.
    ASSERT_EQ(clash.size(), 1u);
    EXPECT_NE(clash.front().find("same key"), std::string::npos);
    // A key or command holding quotes and `#` is escaped and reads back as given.
    const std::vector<ce::Shortcut> nasty{{"alt+=", "exec echo \"a # b\" = 1"}};
    // Written into an empty text and read back, so the test depends on the value surviving and not
    // on how the writer escapes it.
    const auto text = ok(ce::write_bindings("", nasty));
    EXPECT_EQ(bindings(text), nasty);
}

// A merge works from three lists: what the file held when editing began, what it holds now, and
// what the user wants. Only differences between the first and the last are the user's changes.
TEST(ConfigEditBindings, MergeKeepsOutsideChangesAndRefusesConflicts) {
    const std::string opened =
        "[bindings]\n\"alt+h\" = \"focus left\"\n\"alt+l\" = \"focus right\"\n";
    // Read from the opened text, so base stands for the state that the user's edits started from.
    const auto base = bindings(opened);
    // Since the window opened, someone else rebound alt+l and added alt+k.
    const std::string now = "[bindings]\n\"alt+h\" = \"focus left\"\n\"alt+l\" = \"close\"\n"
                            "\"alt+k\" = \"focus up\"\n";

    // alt+l is left as base has it, "focus right", so it doesn't count as the user's change and
    // the outside "close" survives. The outside alt+k stays as well, and the new alt+j goes behind
    // it.
    auto edited = base;
    edited[0].command = "move left";
    edited.push_back({"alt+j", "focus down"});
    EXPECT_EQ(ok(ce::merge_bindings(now, base, edited)),
              "[bindings]\n\"alt+h\" = \"move left\"\n\"alt+l\" = \"close\"\n"
              "\"alt+k\" = \"focus up\"\n\"alt+j\" = \"focus down\"\n");

    // Both sides changed alt+l away from "focus right": the file now says "close" and the user
    // wants "reload". Neither can win silently, so the merge is refused.
    auto changed_too = base;
    changed_too[1].command = "reload";
    EXPECT_EQ(problems(ce::merge_bindings(now, base, changed_too)),
              ce::Problems{"alt+l changed elsewhere; reopen settings before saving"});

    // alt+k is missing from base, so for the user it is a new key, but the file has meanwhile
    // bound it to "focus up".
    auto taken = base;
    taken.push_back({"alt+k", "reload"});
    EXPECT_EQ(problems(ce::merge_bindings(now, base, taken)),
              ce::Problems{"alt+k was assigned elsewhere; choose another key"});
}

// ---- applications ----

const std::string with_app = "[apps.safari]\nname = \"Safari\"\nlaunch = \"/S.app\"\n"
                             "path = \"/S.app\"\n\n[bindings]\n\"alt+s\" = \"app safari\"\n"
                             "\"alt+shift+s\" = \"app safari\"\n";

// The starting text binds two keys to "app safari", and assigning a hotkey replaces both with the
// one given. The entry is brought in line with the App too: path is empty there, so its line goes,
// and the bundle line is added.
TEST(ConfigEditApps, AssignWritesTheEntryAndOneBinding) {
    auto safari = app("Safari", "com.apple.Safari");
    // Matches the launch value already in the text, so that line is expected to stay the same.
    safari.launch = "/S.app";
    EXPECT_EQ(ok(ce::assign_app(with_app, "safari", safari, key("alt+b"))),
              "[apps.safari]\nname = \"Safari\"\nlaunch = \"/S.app\"\n"
              "bundle = \"com.apple.Safari\"\n\n[bindings]\n\"alt+b\" = \"app safari\"\n");
    // Without a hotkey both bindings are removed, and the empty [bindings] header remains.
    EXPECT_EQ(ok(ce::assign_app(with_app, "safari", safari, std::nullopt)),
              "[apps.safari]\nname = \"Safari\"\nlaunch = \"/S.app\"\n"
              "bundle = \"com.apple.Safari\"\n\n[bindings]\n");
    // The hotkey already bound to this application's command leaves a single binding.
    const auto same = ok(ce::assign_app(with_app, "safari", safari, key("alt+s")));
    EXPECT_EQ(bindings(same), (std::vector<ce::Shortcut>{{"alt+s", "app safari"}}));
}

TEST(ConfigEditApps, NewEntriesAndInlineTables) {
    // The name holds quotes and a `#`, and app() copies it into the launch path, so two values
    // need escaping.
    const auto notes = app("Notes \"2\" # x", "com.apple.Notes");
    const auto added = ok(ce::assign_app(builtin, "notes", notes, key("alt+n")));
    const auto config = Config::parse(added);
    // Must stop the test on failure, because config is dereferenced below.
    ASSERT_TRUE(config);
    EXPECT_EQ(config->apps.at("notes").name, notes.name);
    // The new binding directly follows the built-in text, which works because that text ends
    // inside its [bindings] table. The new [apps.notes] table has to come after the binding, or
    // the binding would belong to it.
    EXPECT_EQ(added, builtin + "\"alt+n\" = \"app notes\"\n\n[apps.notes]\n"
                               "name = \"Notes \\\"2\\\" # x\"\n"
                               "launch = \"/Applications/Notes \\\"2\\\" # x.app\"\n"
                               "bundle = \"com.apple.Notes\"\n");

    // The inline entry is updated in its place: launch is replaced, path goes because the App has
    // none, and bundle is added. A [bindings] table appears even though no hotkey was given.
    EXPECT_EQ(ok(ce::assign_app("apps = { x = { name = \"X\", launch = \"l\", path = \"p\" } }\n",
                                "x", app("X", "b.x"), {})),
              "apps = { x = { name = \"X\", launch = \"/Applications/X.app\", bundle = \"b.x\" } "
              "}\n\n[bindings]\n");
    // The reader refuses an [apps] of the wrong kind before the edit looks at it.
    EXPECT_EQ(problems(ce::assign_app("apps = 1\n", "x", app("X", "b"), {})),
              Config::parse("apps = 1\n").error().problems);
}

TEST(ConfigEditApps, HotkeysOfOtherCommandsAreRefused) {
    const auto a = app("A", "b.a");
    struct Case {
        std::string text, hotkey, problem;
    };
    // The row with the empty text binds nothing itself, yet alt+f is refused. Defaults that the
    // reader adds therefore count as taken, just like keys written in the file.
    const std::vector<Case> cases{
        {builtin, "alt+/", "alt+/ is assigned to shortcuts; choose another shortcut"},
        {"", "alt+f", "alt+f is assigned to toggle-maximize; choose another shortcut"},
        {builtin, "alt+h", "alt+h is assigned to focus left; choose another shortcut"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problems(ce::assign_app(c.text, "a", a, key(c.hotkey))), ce::Problems{c.problem});
}

// Assigning the activation key removes the other switcher bindings, whether or not the new key was
// among them. A key that runs another command is refused and not taken over.
TEST(ConfigEditApps, ActivationKeyIsTheOnlySwitcherBinding) {
    const std::string two = "[bindings]\n\"ctrl+space\" = \"switcher\"\n\"alt+s\" = \"switcher\"\n";
    // alt+s already opens the switcher, so its line stays and only ctrl+space goes.
    EXPECT_EQ(ok(ce::assign_activation(two, key("alt+s"))),
              "[bindings]\n\"alt+s\" = \"switcher\"\n");
    // Neither old key is wanted here, so one new line takes the place of both.
    EXPECT_EQ(ok(ce::assign_activation(two, key("alt+shift+s"))),
              "[bindings]\n\"alt+shift+s\" = \"switcher\"\n");
    EXPECT_EQ(problems(ce::assign_activation(builtin, key("alt+q"))),
              ce::Problems{"alt+q is already assigned to close"});
}

// ---- maximize rules ----

WindowFacts window(std::string exe, std::string bundle, std::string title = "") {
    // Only these three fields are filled in; the rest keep their defaults.
    WindowFacts w;
    w.exe = std::move(exe);
    w.bundle = std::move(bundle);
    w.title = std::move(title);
    return w;
}

TEST(ConfigEditMaximize, RulesOfTheApplicationAreAddedAndRemoved) {
    const std::string rules =
        "[general]\n\n# float it\n[[rule]]\nexe = \"calc\"\naction = \"float\"\n";
    struct Case {
        const char* name;
        std::string before;
        WindowFacts window;
        // The state wanted for the window. False can mean removing rules or writing an explicit
        // "maximize = false", depending on the other rules.
        bool maximize;
        std::string after;
    };
    // A new rule names the bundle if the window has one, otherwise the program. It goes before the
    // existing rules so that it takes effect first: in the fourth row the "Main" rule would still
    // maximize the window, so a "maximize = false" rule is put ahead of it. The application's own
    // rules are removed first, and nothing is added if what remains already gives the wanted
    // state, as after the third row's removals and with the "*" rule in the fifth.
    const std::vector<Case> cases{
        {"a new rule takes the place of the first rule", rules, window("Code", ""), true,
         "[general]\n\n[[rule]]\nexe = \"Code\"\nmaximize = true\n\n# float it\n[[rule]]\n"
         "exe = \"calc\"\naction = \"float\"\n"},
        {"without rules the rule goes at the end", "[general]\n", window("Code", "b.code"), true,
         "[general]\n\n[[rule]]\nbundle = \"b.code\"\nmaximize = true\n"},
        {"turning off removes the application's own rules, any case",
         "[[rule]]\nbundle = \"B.CODE\"\nmaximize = true\n\n[[rule]]\nmaximize = false\n"
         "bundle = \"b.code\"\n",
         window("Code", "b.code"), false, ""},
        {"a rule with more keys is not the application's own",
         "[[rule]]\nbundle = \"b.code\"\nmaximize = true\ntitle = \"Main\"\n",
         window("Code", "b.code", "Main"), false,
         "[[rule]]\nbundle = \"b.code\"\nmaximize = false\n\n[[rule]]\nbundle = \"b.code\"\n"
         "maximize = true\ntitle = \"Main\"\n"},
        {"a broader rule before it already gives the state",
         "[[rule]]\nexe = \"*\"\nmaximize = true\n\n[[rule]]\nexe = \"code\"\nmaximize = true\n",
         window("Code", ""), true, "[[rule]]\nexe = \"*\"\nmaximize = true\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(ce::app_maximize(c.before, c.window, c.maximize)), c.after);
    }
}

TEST(ConfigEditMaximize, Problems) {
    // A program name of white space alone is a problem even though a bundle is given.
    EXPECT_EQ(problems(ce::app_maximize("", window(" \t", "b"), true)),
              ce::Problems{"couldn't read the window's program name"});
    // The odd case checks that the host program is recognised whatever the case of its letters.
    EXPECT_EQ(problems(ce::app_maximize("", window("applicationframehost.EXE", ""), true)),
              ce::Problems{"Store apps all run as ApplicationFrameHost.exe; add a [[rule]] with "
                           "this app's title and maximize instead"});
    // The program name is compared without the white space around it.
    EXPECT_EQ(problems(ce::app_maximize("", window(" ApplicationFrameHost.exe\t", ""), true)),
              ce::Problems{"Store apps all run as ApplicationFrameHost.exe; add a [[rule]] with "
                           "this app's title and maximize instead"});
    // Even an empty array is refused, since the edit works with [[rule]] tables.
    EXPECT_EQ(problems(ce::app_maximize("rule = []\n", window("x", ""), true)),
              ce::Problems{"`rule` isn't a list of tables"});
}

// ---- single options ----

TEST(ConfigEditOptions, BarUpdatesAndSwitcher) {
    // Only the line of the value is replaced: the comment behind it goes, the one above it stays.
    // Compare the switcher edit below, which drops the comment line above as well.
    EXPECT_EQ(ok(ce::bar_option("[bar]\n# cpu\nshow_cpu = false # off\n", "show_cpu", true)),
              "[bar]\n# cpu\nshow_cpu = true\n");
    // Both keys are written together, and the missing table is created.
    EXPECT_EQ(ok(ce::write_updates("", false, true)), "[updates]\ncheck = false\ninstall = true\n");
    // The value arrives as text but is written as a bare boolean, since a quoted "false" would be
    // a string in TOML.
    EXPECT_EQ(ok(ce::switcher_option("switcher = { theme = \"dark\" }\n", "enabled", "false")),
              "switcher = { theme = \"dark\", enabled = false }\n");
    EXPECT_EQ(ok(ce::switcher_option("[switcher]\n# look\ntheme = \"dark\"\n", "theme", "light")),
              "[switcher]\ntheme = \"light\"\n");

    struct Case {
        ce::Result<std::string> result;
        std::string problem;
    };
    // The calls run while this list is built, and the loop below only compares their results. In
    // the first row the text isn't valid TOML either, but the unknown readout is what gets
    // reported, so the name is checked before the text. The bar rows show that an inline table is
    // refused even when it is empty.
    const std::vector<Case> cases{
        {ce::bar_option("not toml [", "show_date", true), "Unknown bar readout: show_date"},
        {ce::bar_option("bar = 1\n", "show_cpu", true), "`bar` isn't a table"},
        {ce::bar_option("bar = {}\n", "show_cpu", true), "`bar` isn't a table"},
        {ce::write_updates("updates = []\n", true, true), "`updates` isn't a table"},
        {ce::switcher_option("switcher = 1\n", "theme", "dark"), "switcher must be a table"},
        {ce::switcher_option("", "enabled", "yes"), "enabled takes true or false"},
        {ce::switcher_option("", "colour", "red"),
         "switcher option must be enabled, theme, monitor or win_tap"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problems(c.result), ce::Problems{c.problem});

    // Values go through the reader's own checks, and quotes cannot smuggle in keys.
    const auto bad_theme = problems(ce::switcher_option("", "theme", "dark\"\nenabled = false #"));
    // A single problem shows that the whole value stayed one string: the reader rejects it as a
    // theme and sees no second key.
    ASSERT_EQ(bad_theme.size(), 1u);
    EXPECT_NE(bad_theme.front().find("theme"), std::string::npos);
    EXPECT_FALSE(ce::write_updates("[[x]]\n", true, true)); // unknown key reported by the reader
}

TEST(ConfigEditApps, EntriesWrittenAsDottedKeysInAnInlineTable) {
    const std::string text = "apps = { safari.name = \"Safari\", safari.launch = \"/S.app\", "
                             "safari.bundle = \"com.apple.Safari\" }\n";
    auto safari = app("Safari", "com.apple.Safari");
    safari.launch = "/S.app";
    // Unlike the text below, the App now has a path, so the edit has to add one key and leave the
    // three others alone.
    safari.path = "/S.app";
    // The new key follows the style of its neighbours, as safari.path inside the same inline table
    // and not as a nested table.
    EXPECT_EQ(ok(ce::assign_app(text, "safari", safari, key("alt+s"))),
              "apps = { safari.name = \"Safari\", safari.launch = \"/S.app\", "
              "safari.bundle = \"com.apple.Safari\", safari.path = \"/S.app\" }\n\n"
              "[bindings]\n\"alt+s\" = \"app safari\"\n");
    // An empty field means that the key should not be in the file, so safari.bundle is removed
    // from the middle of the list, with its comma.
    safari.bundle.clear();
    EXPECT_EQ(ok(ce::assign_app(text, "safari", safari, {})),
              "apps = { safari.name = \"Safari\", safari.launch = \"/S.app\", "
              "safari.path = \"/S.app\" }\n\n[bindings]\n");
    // A new application has no style of its own to follow, so it becomes a nested inline table
    // beside the dotted keys.
    EXPECT_EQ(ok(ce::assign_app(text, "notes", app("Notes", "n"), {})),
              "apps = { safari.name = \"Safari\", safari.launch = \"/S.app\", "
              "safari.bundle = \"com.apple.Safari\", notes = { name = \"Notes\", "
              "launch = \"/Applications/Notes.app\", bundle = \"n\" } }\n\n[bindings]\n");
}

TEST(ConfigEditFailures, AnEditThatCannotFitReportsTheUsersOwnText) {
    // Each text holds a table where the edit writes a value; the edit's own text would not
    // read, so the problems are those of the user's file, which name its own lines.
    const struct {
        const char* name;
        std::string text;
        // Wraps edits with different parameters in one signature, so that the loop can treat them
        // alike.
        std::function<ce::Result<std::string>(std::string_view)> edit;
    } cases[] = {
        {"switcher option", "[switcher.theme]\nx = 1\n",
         [](auto t) { return ce::switcher_option(t, "theme", "dark"); }},
        {"bar readout", "bar.show_cpu.x = 1\n",
         [](auto t) { return ce::bar_option(t, "show_cpu", true); }},
        {"updates", "[updates]\ncheck = true\n[updates.install]\n",
         [](auto t) { return ce::write_updates(t, true, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The texts must fail to parse on their own as well, because error() is read here without
        // a check. A row with a readable text would not fit this test.
        EXPECT_EQ(problems(c.edit(c.text)), Config::parse(c.text).error().problems);
    }
}

TEST(ConfigEditGuard, DeeplyDottedKeysAreRefusedOnTheWritersStack) {
    // One 4 KB line of dotted parts used to exhaust the writer thread's stack in the reader.
    std::string deep = "a";
    // Gives a key of 2001 parts, and with the " = 1" and line end a text of 4006 bytes.
    for (int i = 0; i < 2000; ++i)
        deep += ".a";
    deep += " = 1\n";
    // Each lambda returns true when its function refuses the text. A new function that reads the
    // configuration belongs in this list too.
    const std::vector<std::function<bool(const std::string&)>> edits{
        [](auto& t) { return !ce::read(t); },
        [](auto& t) { return !ce::write(t, ce::Layouts{}); },
        [](auto& t) { return !ce::read_bindings(t); },
        [](auto& t) { return !ce::write_bindings(t, {}); },
        [](auto& t) { return !ce::merge_bindings(t, {}, {}); },
        [](auto& t) { return !ce::assign_app(t, "x", app("X", "b"), {}); },
        [](auto& t) { return !ce::assign_activation(t, key("alt+b")); },
        [](auto& t) { return !ce::app_maximize(t, window("x", "b.x"), true); },
        [](auto& t) { return !ce::bar_option(t, "show_cpu", true); },
        [](auto& t) { return !ce::write_updates(t, true, false); },
        [](auto& t) { return !ce::switcher_option(t, "enabled", "true"); },
    };
    // Run with the writer thread's stack size, because the test's own thread may have more room
    // and would then hide an overflow.
    pallwick::testing::run_on_stack(pallwick::testing::writer_thread_stack, [&] {
        for (std::size_t i = 0; i < edits.size(); ++i)
            EXPECT_TRUE(edits[i](deep)) << "edit " << i;
    });
}

TEST(ConfigEditForms, EditsWorkHoweverTheTablesAreWritten) {
    // One configuration written with header tables, dotted keys and inline tables, in every
    // mix. Each form: what goes before the first header, and the section with its header.
    struct Form {
        std::string root;
        std::string section;
    };
    // These five forms describe the same application, so an edit has to give the same settings
    // whichever one it meets. A form fills root, section or both, and an empty part adds nothing
    // to the text.
    const std::vector<Form> apps{
        {"", "[apps.safari]\nname = \"Safari\"\nlaunch = \"/S.app\"\nbundle = \"b.s\"\n"},
        {"", "[apps]\nsafari = { name = \"Safari\", launch = \"/S.app\", bundle = \"b.s\" }\n"},
        {"",
         "[apps]\nsafari.name = \"Safari\"\nsafari.launch = \"/S.app\"\nsafari.bundle = \"b.s\"\n"},
        {"apps = { safari.name = \"Safari\", safari.launch = \"/S.app\", safari.bundle = \"b.s\" "
         "}\n",
         ""},
        {"apps.safari.name = \"Safari\"\napps.safari.launch = \"/S.app\"\n"
         "apps.safari.bundle = \"b.s\"\n",
         ""},
    };
    const std::vector<Form> bindings_forms{
        {"", "[bindings]\n\"alt+s\" = \"app safari\"\n"},
        {"bindings = { \"alt+s\" = \"app safari\" }\n", ""},
        {"bindings.\"alt+s\" = \"app safari\"\n", ""},
    };
    const std::vector<Form> switcher_forms{
        {"", "[switcher]\ntheme = \"dark\"\n"},
        {"switcher = { theme = \"dark\" }\n", ""},
        {"switcher.theme = \"dark\"\n", ""},
    };
    // Inline [bar] and [updates] tables are refused by name: those edits need tables.
    const std::vector<Form> bar_forms{
        {"", "[bar]\nshow_cpu = false\n"},
        {"bar.show_cpu = false\n", ""},
        {"bar = { show_cpu = false }\n", ""},
    };
    const std::vector<Form> updates_forms{
        {"", "[updates]\ncheck = false\n"},
        {"updates.check = false\n", ""},
        {"updates = { check = false }\n", ""},
    };

    auto safari = app("Safari", "b.s");
    safari.launch = "/S.app";
    // None of the forms has a path, so finding it after the edit proves that the entry was really
    // changed.
    safari.path = "/S.app";
    using Check = std::function<bool(const Config&)>;
    // Pairs an edit with a check on the configuration read back from its result. The checks look
    // at settings and not at text, since the text differs from form to form. The last pair writes
    // back what it read, and its check accepts anything, so there only the reading of the result
    // is tested.
    const std::vector<std::pair<std::function<ce::Result<std::string>(std::string_view)>, Check>>
        edits{
            {[&](auto t) { return ce::assign_app(t, "safari", safari, key("alt+b")); },
             [](const Config& c) { return c.apps.at("safari").path == "/S.app"; }},
            {[](auto t) { return ce::assign_app(t, "notes", app("Notes", "b.n"), key("alt+n")); },
             [](const Config& c) { return c.apps.size() == 2; }},
            {[](auto t) {
                 // Two bindings are written but the check expects five, because the reader adds
                 // three defaults to those in the file.
                 return ce::write_bindings(t, {{"alt+s", "app safari"}, {"alt+x", "retile"}});
             },
             [](const Config& c) { return c.bindings.size() == 5; }},
            {[](auto t) { return ce::switcher_option(t, "theme", "light"); },
             [](const Config& c) { return pallwick::to_str(c.switcher.theme) == "light"; }},
            {[](auto t) { return ce::bar_option(t, "show_cpu", true); },
             [](const Config& c) { return c.bar.show_cpu; }},
            {[](auto t) { return ce::write_updates(t, true, false); },
             [](const Config& c) { return c.updates.check && !c.updates.install; }},
            {[](auto t) { return ce::app_maximize(t, window("Safari", "b.s"), true); },
             [](const Config& c) { return c.rules.size() == 1; }},
            {[](auto t) { return ce::write(t, *ce::read(t)); }, [](const Config&) { return true; }},
        };
    // The only problems an edit may answer with in the loop below. They come from the inline forms
    // of [bar] and [updates].
    const std::vector<std::string> refusals{"`bar` isn't a table", "`updates` isn't a table"};

    // Counts the 5 * 3 * 3 = 45 texts and picks the two remaining forms, so these need no loops of
    // their own. For example, mix 5 takes bar form 5 % 3 = 2, the inline one, and updates form 5 /
    // 3 % 3 = 1, the dotted one. The bar form thus moves in step with the switcher form, and the
    // updates form with the bindings form.
    std::size_t mix = 0;
    for (const auto& a : apps)
        for (const auto& b : bindings_forms)
            for (const auto& s : switcher_forms) {
                const auto& bar = bar_forms[mix % bar_forms.size()];
                const auto& updates = updates_forms[mix / bar_forms.size() % updates_forms.size()];
                ++mix;
                // All root parts must come before the first section. In TOML a key after a header
                // belongs to that table, so a late "switcher.theme" would land in another table.
                const std::string text = a.root + b.root + s.root + bar.root + updates.root +
                                         a.section + b.section + s.section + bar.section +
                                         updates.section;
                SCOPED_TRACE(text);
                // Makes sure that the input itself is readable, so that a failure further down can
                // be blamed on the edit.
                ASSERT_TRUE(Config::parse(text));
                for (std::size_t e = 0; e < edits.size(); ++e) {
                    // Each edit starts from the same text, so the edits don't build on one another
                    // here.
                    const auto r = edits[e].first(text);
                    if (!r) {
                        // A refusal passes only if its first problem is one of the two listed.
                        EXPECT_NE(std::find(refusals.begin(), refusals.end(), r.error().front()),
                                  refusals.end())
                            << "edit " << e << ": " << r.error().front();
                        // A refused edit has no text to read back.
                        continue;
                    }
                    const auto config = Config::parse(*r);
                    // Fatal, because the check on the next line dereferences config.
                    ASSERT_TRUE(config) << "edit " << e << ":\n" << *r;
                    EXPECT_TRUE(edits[e].second(*config)) << "edit " << e << ":\n" << *r;
                }
            }
}

// ---- many edits in a row ----

TEST(ConfigEditProperty, RandomEditSequencesKeepTheDefaultReadable) {
    // The fixed seed makes a failing sequence repeatable with the same build. Another compiler or
    // standard library may give other sequences, since the distribution's algorithm and the order
    // in which arguments are evaluated are left to the implementation.
    std::mt19937 rng(20261216);
    // Quotes and `#` need care when written, and "1" could be mistaken for a number if it lost its
    // quotes.
    const std::vector<std::string> names{"1", "Web", "a\"b", "#x", "mail"};
    // alt+h is bound in the built-in text, so some of the edits ask for a key that is already
    // taken.
    const std::vector<std::string> keys{"alt+b", "alt+shift+9", "alt+e", "alt+h", "ctrl+alt+k"};
    // Returns 0 to n - 1. n must be at least 1, because n - 1 would wrap around for zero.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int run = 0; run < 20; ++run) {
        // Each run starts again from the built-in text, and its six steps build on one another.
        std::string text = builtin;
        for (int step = 0; step < 6; ++step) {
            ce::Result<std::string> r;
            switch (pick(8)) {
            case 0: {
                // Dereferenced without a check, which relies on text being either the built-in one
                // or a result that the reader has accepted.
                auto s = *ce::read(text);
                const auto n = pick(4);
                // The max keeps this from dropping monitors; it only adds them until there are n,
                // at most 3. Those added in one step are copies with the same name.
                s.monitors.resize(std::max(s.monitors.size(), n), {{}, names[pick(5)], {}, {}});
                // An absent index is tried about half of the time, for the monitor here and for
                // the workspace below. The numbers are drawn without regard to how many monitors
                // or workspaces there are.
                const std::optional<std::size_t> m =
                    pick(2) ? std::optional<std::size_t>(pick(4)) : std::nullopt;
                const std::optional<std::size_t> w =
                    pick(2) ? std::optional<std::size_t>(pick(8)) : std::nullopt;
                // One change of each kind, with small numbers: 1 to 8 columns and 1 to 3 minimum
                // columns. One of the five is then picked.
                const std::vector<ce::LayoutChange> changes{
                    {ce::LayoutChange::Layout{pallwick::Layout::rows}},
                    {ce::LayoutChange::Columns{1 + pick(8)}},
                    {ce::LayoutChange::MinColumns{1 + pick(3)}},
                    {ce::LayoutChange::Align{pallwick::Align::center}},
                    {ce::LayoutChange::SharedDefaults{}}};
                s.change(m, w, changes[pick(changes.size())]);
                // Leaves 1 to 9 workspaces, so the list may shrink or grow. Added ones copy the
                // first, which must exist.
                if (pick(2)) s.workspaces.resize(1 + pick(9), s.workspaces.front());
                r = ce::write(text, s);
                break;
            }
            case 1: {
                auto list = *ce::read_bindings(text);
                // The test for an empty list comes first, so that pick() isn't called with zero.
                if (!list.empty() && pick(2)) list.erase(list.begin() + pick(list.size()));
                // The key may already be in the list, in which case the duplicate is refused and
                // the step changes nothing.
                list.push_back({keys[pick(5)], "retile"});
                r = ce::write_bindings(text, list);
                break;
            }
            case 2:
                // Only three identifiers, app0 to app2, so later steps often meet an entry that an
                // earlier one wrote.
                r = ce::assign_app(text, "app" + std::to_string(pick(3)),
                                   app(names[pick(5)], "b.x"),
                                   pick(2) ? std::optional(key(keys[pick(5)])) : std::nullopt);
                break;
            case 3:
                r = ce::assign_activation(text, key(keys[pick(5)]));
                break;
            case 4:
                // Without a bundle the rule has to name the program, so both kinds of rule come
                // up, for switching on and for switching off.
                r = ce::app_maximize(text, window(names[pick(5)], pick(2) ? "b.y" : ""), pick(2));
                break;
            case 5:
                r = ce::bar_option(text, "show_uptime", pick(2));
                break;
            case 6:
                r = ce::write_updates(text, pick(2), pick(2));
                break;
            // Takes the one number left, 7.
            default:
                r = ce::switcher_option(text, "monitor", pick(2) ? "cursor" : "focused");
            }
            if (!r) continue; // refused edits leave the text as it was
            // The property under test: whatever an edit accepts must be readable again, after any
            // of the earlier edits. The check comes before the text is replaced, so the step that
            // broke it is the one reported.
            ASSERT_TRUE(Config::parse(*r)) << *r;
            text = *r;
        }
    }
}

} // namespace
