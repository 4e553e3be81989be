/*
 * Covers the switcher's decisions on plain values: scoring text, ranking entries, ordering
 * windows, moving a selection and choosing what an activation does. Two small helpers build
 * windows and entries, so a test names only the fields its rule depends on. The pieces follow one
 * another: search returns ids in rank order, a Selection steps through such a list or is
 * reconciled with it, and the activation functions turn an application's windows into a focus, a
 * launch or a refusal. The last test joins catalogue, configuration, running applications,
 * windows, bindings and usage into entries.
 */
#include "core/config.hpp"
#include "core/switcher.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick::switcher {
namespace {

using Ids = std::vector<std::string>;

// A higher stamp means the window had the focus more recently. The flags on_workspace and
// not_responding keep their defaults until a test sets them.
Window win(int64_t id, std::string title = "", uint64_t stamp = 0) {
    return Window{.title = std::move(title), .id = id, .focus_stamp = stamp};
}

// The app gets a name and nothing else, which is enough for the tests that rank or select.
Entry entry(std::string id, std::string name, std::vector<Window> windows = {},
            uint64_t usage = 0) {
    return Entry{.id = std::move(id),
                 .app = App{.name = std::move(name)},
                 .windows = std::move(windows),
                 .usage = usage};
}

TEST(SwitcherEntries, MatchScore) {
    struct Case {
        std::string query;
        std::string text;
        // The steps are 1000 for the whole text, 800 for its beginning, 700 for the beginning of a
        // later word, 600 for anywhere inside, 200 for the letters in order with gaps, and 0 for
        // no match. An empty query scores 1, so it still lists everything.
        uint32_t score;
    };
    // Case is folded beyond ASCII, so ü finds Über, but accents count, so cafe doesn't find Café.
    // A slash starts a word as a space does. A query that contains a space gets 600 in "x a b"
    // although it begins at a word. The \xff literal is split in two because the c would otherwise
    // be read as another hex digit.
    const std::vector<Case> cases{
        {"", "anything", 1},
        {"terminal", "Terminal", 1000},
        {"term", "Terminal", 800},
        {"term", "The Term Tool", 700},
        {"term", "iTerm", 600},
        {"trm", "Terminal", 200},
        {"xyz", "Terminal", 0},
        {"tool", "the-term/tool", 700},
        {"é", "café", 600},
        {"cafe", "Café", 0},
        {"ü", "Über", 800},
        {"ac",
         "a\xff"
         "c",
         200},
        {"a b", "x a b", 600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_score(c.query, c.text), c.score) << c.query << " / " << c.text;
}

TEST(SwitcherEntries, SearchRanksByScoreThenTheTieBreakers) {
    // For TERM, Terminal scores 800 as a beginning, the mail's title and The Term Tool 700 as a
    // later word, and iTerm 600. Notes has no match and is left out.
    const std::vector<Entry> entries{
        entry("t1", "Terminal"),      entry("t2", "iTerm"),
        entry("t3", "The Term Tool"), entry("mail", "Mail", {win(5, "a term sheet")}),
        entry("notes", "Notes"),
    };
    // A title's score counts for its application; with windows before without.
    EXPECT_EQ(search(entries, "  TERM ", 0), (Ids{"t1", "mail", "t3", "t2"}));
    // All four score 200 here, so the windows put mail first and the names order the rest. Names
    // are compared with their case, which puts iTerm after both capital Ts.
    EXPECT_EQ(search(entries, "trm", 0), (Ids{"mail", "t1", "t3", "t2"}));
    EXPECT_TRUE(search(entries, "xyz", 0).empty());

    // Equal score and usage: on the workspace, then with windows, then recency, name, id.
    auto on_workspace = win(1, "", 1);
    on_workspace.on_workspace = true;
    // The list is the exact reverse of the expected order, so a sort that left ties as it found
    // them would fail. One use outranks every window, and here wins with stamp 1 over 5 and 9
    // because it is on the workspace.
    const std::vector<Entry> ties{
        entry("b", "Same"),
        entry("a", "Same"),
        entry("name", "Alpha"),
        entry("old", "Zed", {win(2, "", 5)}),
        entry("recent", "Zed", {win(3, "", 9)}),
        entry("here", "Zed", {on_workspace}),
        entry("used", "Zed", {}, 1),
    };
    EXPECT_EQ(search(ties, "", 0), (Ids{"used", "here", "recent", "old", "name", "a", "b"}));
}

TEST(SwitcherEntries, CurrentApplicationComesLastOnlyWithoutAQuery) {
    const std::vector<Entry> entries{
        entry("front", "Front", {win(7, "doc")}, 100),
        entry("other", "Other", {}, 0),
    };
    // The last argument is the focused window's id. Its owner goes to the end in spite of 100
    // uses, so the first choice is a different application.
    EXPECT_EQ(search(entries, "", 7), (Ids{"other", "front"}));
    // No window has the id 0, so usage ranks the entries as usual.
    EXPECT_EQ(search(entries, "", 0), (Ids{"front", "other"}));
    EXPECT_EQ(search(entries, " ", 7), (Ids{"other", "front"}));
    // Both names contain a t inside a word and score 600, so usage decides and the current
    // application may lead again.
    EXPECT_EQ(search(entries, "t", 7), (Ids{"front", "other"}));
}

TEST(SwitcherEntries, HostileTextNeverBreaksTheSearch) {
    const std::string huge(100'000, 'a');
    const std::vector<Entry> entries{
        entry("bad", "\xff\xfe\x01\x1b", {win(1, "\xc3(\xe2\x82 title\t\n")}),
        entry("huge", huge, {win(2, huge + "\xff")}),
    };
    // Broken UTF-8, control bytes, a query one byte longer than the long name, and a NUL. The last
    // is built with a count, since a plain literal would end at the NUL and give an empty string.
    for (const auto& query : {std::string("\xff"), std::string("\x01\x1b"), huge + "b",
                              std::string("title"), std::string(1, '\0')})
        EXPECT_NO_THROW(search(entries, query, 0));
    // The readable part of a title is still found after broken bytes.
    EXPECT_EQ(search(entries, "title", 0), (Ids{"bad"}));
    EXPECT_EQ(search(entries, huge, 0), (Ids{"huge"}));
}

TEST(SwitcherEntries, WindowOrder) {
    auto a = win(4, "", 2);
    auto b = win(1, "", 2);
    auto c = win(9, "", 7);
    auto d = win(3, "", 0);
    // The workspace comes first, then the higher stamp, then the lower id. So d leads with stamp
    // 0, c follows with 7, and a and b tie at 2, which puts id 1 before id 4.
    d.on_workspace = true;
    std::vector<Window> windows{a, b, c, d};
    order_windows(windows);
    EXPECT_EQ(windows, (std::vector<Window>{d, c, b, a}));
}

TEST(SwitcherEntries, StepAppWraps) {
    const Ids ids{"a", "b", "c"};
    struct Case {
        std::optional<std::string> from;
        bool backwards;
        std::optional<std::string> to;
    };
    // No choice, or one that is gone from the list, counts as standing on the first id: forwards
    // leads to b, and backwards from no choice wraps to c.
    const std::vector<Case> cases{
        {"c", false, "a"}, {"a", true, "c"}, {"a", false, "b"},
        {{}, false, "b"},  {{}, true, "c"},  {"gone", false, "b"},
    };
    for (const auto& c : cases) {
        Selection selection{.window = 5, .app = c.from};
        selection.step_app(ids, c.backwards);
        // A step clears the window, because id 5 belongs to the application being left.
        EXPECT_EQ(selection, (Selection{.window = {}, .app = c.to}));
    }
    Selection selection{.window = 5, .app = "a"};
    // With nothing to step through, the old choice is dropped as well.
    selection.step_app({}, false);
    EXPECT_EQ(selection, Selection{});
}

TEST(SwitcherEntries, ReconcileKeepsAValidChoiceOrPicksTheBestWindow) {
    auto slow = win(1, "report", 9);
    slow.not_responding = true;
    auto away = win(2, "report", 3);
    auto here = win(3, "report", 1);
    here.on_workspace = true;
    const std::vector<Entry> entries{
        entry("a", "A", {slow, away, here, win(4, "notes", 50)}),
        entry("b", "B", {win(10, "x"), win(11, "x")}),
        entry("empty", "Empty"),
    };
    const Ids ids{"b", "a", "empty"};

    // Window 4 is titled notes and doesn't match rep, but a choice that still exists is kept
    // whatever the query says.
    Selection kept{.window = 4, .app = "a"};
    kept.reconcile(entries, ids, "rep");
    EXPECT_EQ(kept, (Selection{.window = 4, .app = "a"}));

    // Window 99 doesn't exist, so a new one is picked. Window 4 doesn't match despite its stamp of
    // 50, window 1 is hung, and window 3 beats window 2 by being on the workspace although its
    // stamp is lower.
    Selection best{.window = 99, .app = "a"};
    best.reconcile(entries, ids, " REP");
    EXPECT_EQ(best, (Selection{.window = 3, .app = "a"}));

    // When the application is gone, the first of the ids is taken, not the first of the entries.
    Selection dropped{.window = 4, .app = "gone"};
    dropped.reconcile(entries, ids, "");
    EXPECT_EQ(dropped, (Selection{.window = 11, .app = "b"})); // a complete tie: the later

    // An application without windows stays chosen, with no window, so that it can still be
    // launched.
    Selection none{.window = 4, .app = "empty"};
    none.reconcile(entries, ids, "");
    EXPECT_EQ(none, (Selection{.window = {}, .app = "empty"}));

    Selection nothing{.window = 4, .app = "a"};
    // The ids decide: a is among the entries but not listed, so nothing stays chosen.
    nothing.reconcile(entries, {}, "");
    EXPECT_EQ(nothing, Selection{});
}

TEST(SwitcherEntries, Activation) {
    using A = Activation;
    auto hung = win(1);
    hung.not_responding = true;
    const std::vector<Window> windows{hung, win(2), win(3)};
    // Without a wanted window the first one that responds is taken, which passes over the hung
    // window 1.
    EXPECT_EQ(activation(windows, {}), (A{A::Focus{2}}));
    EXPECT_EQ(activation(windows, 3), (A{A::Focus{3}}));
    // A window asked for by id is not replaced by another; if it hangs or has closed, the caller
    // gets the reason.
    EXPECT_EQ(activation(windows, 1), std::unexpected(std::string(not_responding)));
    EXPECT_EQ(activation(windows, 8), std::unexpected(std::string(window_closed)));
    EXPECT_EQ(activation({}, {}), A{A::Launch{}});
    // Having only hung windows is refused and not treated like having none, which would launch the
    // application again.
    EXPECT_EQ(activation(std::vector<Window>{hung}, {}),
              std::unexpected(std::string(not_responding)));
}

TEST(SwitcherEntries, ShortcutActivationCyclesByWindowId) {
    using A = Activation;
    // The ring follows the ids, 3, 7, 12 and back to 3, and not the order of the list. So 7 leads
    // to 12, and 12 wraps to 3.
    const std::vector<Window> windows{win(7), win(3), win(12)};
    EXPECT_EQ(shortcut_activation(windows, 7), (A{A::Focus{12}}));
    EXPECT_EQ(shortcut_activation(windows, 12), (A{A::Focus{3}}));
    // From another application: the first responding window in the order given.
    EXPECT_EQ(shortcut_activation(windows, 99), (A{A::Focus{7}}));

    auto hung = win(10);
    hung.not_responding = true;
    // A hung window can be left but is not entered. From 10, the highest id, the ring wraps to 3,
    // and from 3 the next is 7.
    const std::vector<Window> partly{win(7), hung, win(3)};
    EXPECT_EQ(shortcut_activation(partly, 10), (A{A::Focus{3}}));
    EXPECT_EQ(shortcut_activation(partly, 3), (A{A::Focus{7}}));
    // Id 99 isn't one of these windows, so list order counts: the hung one is passed over and 12
    // comes before 7 although its id is higher.
    const std::vector<Window> hung_first{hung, win(12), win(7)};
    EXPECT_EQ(shortcut_activation(hung_first, 99), (A{A::Focus{12}}));
    EXPECT_EQ(shortcut_activation(std::vector<Window>{hung}, 0),
              std::unexpected(std::string(not_responding)));
    EXPECT_EQ(shortcut_activation({}, 0), A{A::Launch{}});
}

TEST(SwitcherEntries, RecordedKey) {
    // Windows virtual-key codes of the modifier keys, both the general and the left and right
    // forms. A modifier alone can't be the key of a shortcut.
    for (const uint32_t modifier : {16u, 17u, 18u, 91u, 92u, 160u, 161u, 162u, 163u, 164u, 165u})
        EXPECT_EQ(recorded_key(keys::cmd, modifier),
                  std::unexpected(std::string("Press a key with the modifier")))
            << modifier;
    EXPECT_EQ(recorded_key(keys::cmd | keys::shift, 'K'), (Hotkey{keys::cmd | keys::shift, 'K'}));
    EXPECT_EQ(recorded_key(keys::cmd, 0x0D), (Hotkey{keys::cmd, 0x0D}));
    // The grammar's own refusals come back as they are: a bare key, and Pause, which the
    // keyboard map lacks.
    for (const auto& [modifiers, key] :
         {std::pair{0u, uint32_t{'K'}}, std::pair{keys::cmd, 0x13u}}) {
        // The expected refusal is taken from the parser and not spelled out, so a recorded key and
        // a written one are turned down in the same words. The assertion below makes sure there is
        // a refusal to compare.
        const auto parsed = Hotkey::parse_for(Hotkey{modifiers, key}.to_string(), true);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(recorded_key(modifiers, key), parsed);
    }
}

TEST(SwitcherEntries, OnlyStandardWindowsAreEligibleOnMac) {
    const std::vector<std::pair<WindowKind, bool>> kinds{
        {WindowKind::standard, true}, {WindowKind::dialog, false}, {WindowKind::other, false}};
    for (const auto& [kind, listed] : kinds) {
        // Each kind is tried hidden and minimized, which shows that for these kinds neither flag
        // matters and the kind alone decides.
        WindowFacts facts;
        facts.visible = false;
        facts.minimized = true;
        facts.kind = kind;
        EXPECT_EQ(eligible(facts), listed);
    }
    // Styled windows are judged by class, title and flags. This one passes, and each copy below
    // departs from it in one respect.
    WindowFacts styled;
    styled.window_class = "Notepad";
    styled.title = "a";
    styled.kind = WindowKind::styled;
    EXPECT_TRUE(eligible(styled));
    auto shell = styled;
    shell.window_class = "Shell_TrayWnd";
    auto own = styled;
    own.window_class = "pallwick-bar";
    auto untitled = styled;
    untitled.title = " ";
    auto tool = styled;
    tool.tool_window = true;
    auto owned_app = styled;
    // An owned window is still listed when it is also marked as an application window.
    owned_app.owned = true;
    owned_app.app_window = true;
    for (const auto& [facts, listed] :
         {std::pair{shell, false}, std::pair{own, false}, std::pair{untitled, false},
          std::pair{tool, false}, std::pair{owned_app, true}})
        EXPECT_EQ(eligible(facts), listed) << facts.window_class << "/" << facts.title;
}

TEST(SwitcherEntries, MacEntriesGatherEverySource) {
    AppMap catalog;
    insert_bundle(catalog, "Safari", "com.apple.Safari", "/Applications/Safari.app");
    const AppMap configured{{"editor", App{.name = "Editor",
                                           .launch = "/opt/editor/bin/editor",
                                           .path = "/opt/editor/bin/editor"}}};
    // The second application has a blank name and is missing from the expected ids. The first has
    // no window and is listed all the same.
    const std::vector<App> running{
        App{.name = "Term", .launch = "/usr/bin/term", .path = "/usr/bin/term"},
        App{.name = " ", .launch = "/usr/bin/blank", .path = "/usr/bin/blank"},
    };
    // The two Safari windows spell the bundle differently, and neither as the catalogue does, yet
    // both must land in its entry.
    auto safari_1 = win(1, "Start", 3);
    safari_1.bundle = "COM.APPLE.SAFARI";
    auto safari_2 = win(2, "News", 8);
    safari_2.bundle = "com.apple.safari";
    auto editor = win(3, "main.cpp");
    editor.path = "/opt/editor/bin/editor";
    editor.exe = "editor";
    auto stray = win(4, "stray");
    stray.path = "/usr/local/bin/stray";
    stray.exe = "stray";
    // The older Safari window comes first and the editor's lies between the two, so the grouping
    // and the order checked below can't come from the input.
    const std::vector<Window> windows{safari_1, editor, safari_2, stray};
    // Only a binding that opens an application by id gives an entry a shortcut, so the focus
    // command adds none. Of the two for editor, the first one listed wins.
    const std::vector<config::Binding> bindings{
        {Hotkey{keys::cmd, 'S'}, Command{Command::Focus{}}},
        {Hotkey{keys::alt, 'E'}, Command{Command::App{"editor"}}},
        {Hotkey{keys::ctrl, 'E'}, Command{Command::App{"editor"}}},
    };
    UsageHistory usage;
    // Safari is recorded under two spellings of its bundle, and both must count for one program,
    // giving a usage of 2.
    usage.record(safari_1);
    usage.record(editor);
    usage.record(safari_2);

    const auto entries = mac_entries(catalog, configured, running, windows, bindings, usage);
    Ids ids;
    for (const auto& e : entries)
        ids.push_back(e.id);
    const auto term_id = hashed_id("/usr/bin/term");
    const auto stray_id = hashed_id("/usr/local/bin/stray");
    const auto safari_id = hashed_id("com.apple.safari");
    Ids expected{safari_id, term_id, stray_id, "editor"};
    // Entries come back in id order. Where a hash falls in that order isn't obvious, so it is
    // sorted here and not written out by hand.
    std::ranges::sort(expected);
    ASSERT_EQ(ids, expected);

    const auto& safari = *std::ranges::find(entries, safari_id, &Entry::id);
    EXPECT_EQ(safari.windows, (std::vector<Window>{safari_2, safari_1}));
    EXPECT_EQ(safari.usage, 2u);
    EXPECT_EQ(safari.shortcut, std::nullopt);
    const auto& edit = *std::ranges::find(entries, "editor", &Entry::id);
    EXPECT_EQ(edit.windows, (std::vector<Window>{editor}));
    EXPECT_EQ(edit.app.name, "Editor");
    EXPECT_EQ(edit.usage, 1u);
    EXPECT_EQ(edit.shortcut, (Hotkey{keys::alt, 'E'}));
    // A window that no catalogue, configuration or running application accounts for gets an entry
    // of its own, named after its exe and launched by its path.
    const auto& found = *std::ranges::find(entries, stray_id, &Entry::id);
    EXPECT_EQ(
        found.app,
        (App{.name = "stray", .launch = "/usr/local/bin/stray", .path = "/usr/local/bin/stray"}));
    EXPECT_EQ(found.windows, (std::vector<Window>{stray}));
}

} // namespace
} // namespace pallwick::switcher
