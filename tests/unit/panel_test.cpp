/*
 * Feeds hand-made key, click and wheel events to a Panel and checks the state it keeps and the
 * action it hands back. What the caller must carry out comes back from key() and click() as an
 * optional PanelAction, such as Activate, Close or BindApp; an empty result means there is nothing
 * to do outside the panel. The tests share a fixture that loads three applications and opens the
 * panel, so they start with an empty query and window 1 of Alpha selected. Recording a shortcut is
 * a mode in which keys lose their usual meaning until Enter saves or Escape cancels.
 */
#include "core/panel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick::panel {
namespace {

using K = PanelKey;
using A = PanelAction;
using Mode = K::Backspace::Mode;

// Raw key codes for the second field of a Hotkey, after the modifiers. The recording tests pass
// them beside the key event to tell a plain Enter or Escape from the same key held with a
// modifier.
constexpr uint32_t vk_return = 0x0D;
constexpr uint32_t vk_escape = 0x1B;

switcher::Window win(int64_t id, std::string title, uint64_t stamp) {
    return {.title = std::move(title), .id = id, .focus_stamp = stamp};
}

// Three applications: Alpha with three windows (in the entry's order 1, 2, 3), Beta with one
// and a shortcut, Gamma with none.
class PanelInput : public ::testing::Test {
  protected:
    void SetUp() override {
        panel.set_entries({
            {.id = "alpha",
             .app = {.name = "Alpha"},
             .windows = {win(1, "one", 30), win(2, "two", 20), win(3, "three", 10)},
             .usage = 3},
            {.id = "beta",
             .app = {.name = "Beta"},
             .windows = {win(4, "four", 0)},
             .usage = 2,
             .shortcut = Hotkey{keys::alt, 'B'}},
            {.id = "gamma", .app = {.name = "Gamma"}, .usage = 1},
        });
        // Opened after the entries are in, so that there is something to select. The 0 given as
        // the current window matches none of the ids 1 to 4, so no application is moved to the end
        // of the results.
        panel.open(false, 0);
    }

    // Selects the application and, when given, the window; else its best window.
    void select(std::string_view app, std::optional<int64_t> window = std::nullopt) {
        panel.click(Hit{Hit::App{std::string(app)}});
        ASSERT_EQ(panel.selection().app, app);
        if (!window) return;
        // A window click selects and also returns an Activate action, which is dropped here. The
        // id is not checked against the application's list: 99 stays as the selected window, and
        // the stepping test relies on that.
        panel.click(Hit{Hit::Window{*window}});
        ASSERT_EQ(panel.selection().window, window);
    }

    void type(std::string text) { panel.key(K{K::Text{std::move(text)}}); }

    Panel panel;
};

TEST_F(PanelInput, OpeningSearchesAndSelectsTheFirstResult) {
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(panel.results(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = 1, .app = "alpha"}));
    // A query and a started recording with its status line are set up first, so that empty values
    // after reopening show a reset and not merely a fresh panel.
    type("be");
    panel.key(K{K::SelectAll{}});
    panel.key(K{K::Record{}});
    panel.key(K{K::Settings{}});
    panel.open(false, 4); // everything but the entries is reset; Beta owns the current window
    EXPECT_EQ(panel.query(), "");
    EXPECT_EQ(panel.status(), "");
    EXPECT_FALSE(panel.is_recording());
    EXPECT_FALSE(panel.select_all());
    EXPECT_FALSE(panel.settings_page());
    // Passing window 4 as the current one moves its owner Beta behind Gamma, so the first result
    // is an application other than the one in use.
    EXPECT_EQ(panel.results(), (std::vector<std::string>{"alpha", "gamma", "beta"}));
    panel.open(true, 0);
    EXPECT_TRUE(panel.settings_page());
}

TEST_F(PanelInput, NewEntriesKeepAValidSelection) {
    select("beta");
    auto entries = panel.entries();
    // Alpha goes, but the selected Beta is still listed, so both the application and its window 4
    // must survive even though Beta's position changed.
    entries.erase(entries.begin());
    panel.set_entries(entries);
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = 4, .app = "beta"}));
    // Now the selected application itself goes. The selection falls to the first result left,
    // Gamma, which has no window to offer.
    entries.erase(entries.begin());
    panel.set_entries(entries);
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = {}, .app = "gamma"}));
}

TEST_F(PanelInput, EscapeClosesAndEnterActivates) {
    EXPECT_EQ(panel.key(K{K::Escape{}}), A{A::Close{}});
    EXPECT_EQ(panel.key(K{K::Enter{}}), (A{A::Activate{"alpha", 1}}));
    select("gamma");
    // An application without windows is still activated; the empty window leaves it to the caller
    // what to bring up.
    EXPECT_EQ(panel.key(K{K::Enter{}}), (A{A::Activate{"gamma", std::nullopt}}));
    // With no result there is nothing to activate, so Enter returns no action, while Escape must
    // still close the panel.
    type("zzz");
    EXPECT_TRUE(panel.results().empty());
    EXPECT_EQ(panel.key(K{K::Enter{}}), std::nullopt);
    EXPECT_EQ(panel.key(K{K::Escape{}}), A{A::Close{}});
    for (const auto& key : {K{K::Up{}}, K{K::Down{}}, K{K::Tab{}}, K{K::SelectAll{}},
                            K{K::Settings{}}, K{K::Other{}}, K{K::Backspace{}}, K{K::Record{}}})
        EXPECT_EQ(panel.key(key), std::nullopt);
}

TEST_F(PanelInput, UpAndDownWrapThroughTheResults) {
    // Up from the first of three results wraps to the last, and the Down after it wraps back. Each
    // move also picks the new application's window, or none for Gamma.
    panel.key(K{K::Up{}});
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = {}, .app = "gamma"}));
    panel.key(K{K::Down{}});
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = 1, .app = "alpha"}));
    panel.key(K{K::Down{}});
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = 4, .app = "beta"}));
}

TEST_F(PanelInput, TabAndWheelStepThroughTheWindows) {
    select("alpha", 99); // a window not in the list counts as none
    // The unknown window 99 counts as standing at the first of 1, 2, 3, so a forward Tab gives 2.
    // Tab{true} goes backwards: 2 to 1, then round the start to 3; the last forward Tab wraps from
    // 3 to 1.
    const std::vector<std::pair<K, int64_t>> steps{
        {K{K::Tab{false}}, 2}, {K{K::Tab{true}}, 1}, {K{K::Tab{true}}, 3}, {K{K::Tab{false}}, 1}};
    for (const auto& [key, window] : steps) {
        panel.key(key);
        EXPECT_EQ(panel.selection().window, window);
    }
    // For the wheel, true is the backward direction, as with Tab: from 1 round to 3.
    panel.wheel(true);
    EXPECT_EQ(panel.selection().window, 3);
    panel.wheel(false);
    EXPECT_EQ(panel.selection().window, 1);

    // With no windows there is nothing to step through; neither Tab nor the wheel may move on to
    // another application.
    select("gamma");
    panel.key(K{K::Tab{}});
    panel.wheel(false);
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = {}, .app = "gamma"}));
}

TEST_F(PanelInput, TypingStopsAtTheQueryLimit) {
    const std::string almost(Panel::query_limit - 1, 'q');
    type(almost);
    // One place is left, so text that is too long is cut to what fits, here "x", and not refused
    // as a whole.
    type("xyz");
    EXPECT_EQ(panel.query(), almost + "x");
    type("w");
    EXPECT_EQ(panel.query(), almost + "x");

    panel.key(K{K::Backspace{Mode::All}});
    // The limit counts characters and not bytes: "é" takes two bytes, yet limit - 1 of them still
    // leave room for one more letter.
    std::string accents;
    for (std::size_t i = 0; i + 1 < Panel::query_limit; ++i)
        accents += "é";
    type(accents);
    // The literal is split after \xff because a and b are hex digits and would otherwise be read
    // as part of the escape. Of the whole text just "a" lands in the last place.
    type("\t\x7f\xc2\x85\n\xff"
         "ab"); // control characters and bad bytes take no room
    EXPECT_EQ(panel.query(), accents + "a");

    panel.key(K{K::Backspace{Mode::All}});
    type(std::string(100'000, 'z') + "\x01");
    EXPECT_EQ(panel.query(), std::string(Panel::query_limit, 'z'));
}

TEST_F(PanelInput, EditsMoveTheSelectionToTheFirstResult) {
    type("gam");
    EXPECT_EQ(panel.results(), (std::vector<std::string>{"gamma"}));
    EXPECT_EQ(panel.selection().app, "gamma");
    panel.key(K{K::Backspace{Mode::All}});
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = 1, .app = "alpha"}));
    select("beta");
    // Even an edit that adds nothing runs the search again and returns the selection from Beta to
    // the first result.
    type("");
    EXPECT_EQ(panel.selection().app, "alpha");
}

TEST_F(PanelInput, SelectAllMakesTheNextEditReplaceTheQuery) {
    // Selecting all of an empty query has no effect, so the flag stays off.
    panel.key(K{K::SelectAll{}});
    EXPECT_FALSE(panel.select_all());
    type("alp");
    panel.key(K{K::SelectAll{}});
    EXPECT_TRUE(panel.select_all());
    type("b");
    EXPECT_EQ(panel.query(), "b");
    EXPECT_FALSE(panel.select_all());
    // With everything selected the mode makes no difference. In the first round the query is "btwo
    // words", and deleting one character still empties it.
    for (const auto mode : {Mode::Character, Mode::Word, Mode::All}) {
        type("two words");
        panel.key(K{K::SelectAll{}});
        panel.key(K{K::Backspace{mode}});
        EXPECT_EQ(panel.query(), "");
    }
}

TEST_F(PanelInput, Backspace) {
    struct Case {
        std::string query;
        Mode mode;
        std::string left;
    };
    // A word delete first drops the white space at the end and then the word before it, but keeps
    // the space in front: "ab cd  " becomes "ab ". Spaces outside ASCII, U+00A0 and U+3000,
    // separate words too, and a character delete takes both bytes of "é".
    const std::vector<Case> cases{
        {"ab cd", Mode::Character, "ab c"}, {"aé", Mode::Character, "a"},
        {"", Mode::Character, ""},          {"ab  cd", Mode::Word, "ab  "},
        {"ab cd  ", Mode::Word, "ab "},     {"abc", Mode::Word, ""},
        {"abc ", Mode::Word, ""},           {"ab\u00a0cd", Mode::Word, "ab\u00a0"},
        {"a b\u3000", Mode::Word, "a "},    {"ab cd", Mode::All, ""},
    };
    for (const auto& c : cases) {
        // The panel is shared by the cases, so what the last one left must go before the next
        // query is typed.
        panel.key(K{K::Backspace{Mode::All}});
        type(c.query);
        panel.key(K{K::Backspace{c.mode}});
        EXPECT_EQ(panel.query(), c.left) << c.query;
    }
}

TEST_F(PanelInput, RecordingAnApplicationShortcut) {
    select("alpha", 2);
    panel.key(K{K::Record{}});
    EXPECT_EQ(panel.recording(), Recording{RecordingApp{"alpha"}});
    EXPECT_EQ(panel.status(), "Press a shortcut for Alpha · Enter to save · Esc to cancel");

    // Navigation and editing keys are part of the recording and change nothing else.
    for (const auto& key : {K{K::Up{}}, K{K::Tab{}}, K{K::Text{"x"}}, K{K::Backspace{}}})
        EXPECT_EQ(panel.key(key), std::nullopt);
    EXPECT_EQ(panel.query(), "");
    EXPECT_EQ(panel.selection(), (switcher::Selection{.window = 2, .app = "alpha"}));
    // The keys above came without a raw key, so there was no combination to record and the status
    // says so.
    EXPECT_EQ(panel.status(), "That key can't be a shortcut");
    panel.wheel(false);
    EXPECT_EQ(panel.selection().window, 2);

    // A plain Enter with nothing recorded keeps recording; Command+Enter is a combination.
    EXPECT_EQ(panel.key(K{K::Enter{}}, Hotkey{0, vk_return}), std::nullopt);
    EXPECT_TRUE(panel.is_recording());
    const Hotkey cmd_enter{keys::cmd, vk_return};
    EXPECT_EQ(panel.key(K{K::Enter{}}, cmd_enter), std::nullopt);
    EXPECT_EQ(panel.recorded(), cmd_enter);
    EXPECT_EQ(panel.status(), cmd_enter.label() + " · Enter to save · Esc to cancel");

    // A refused key clears what was recorded.
    EXPECT_EQ(panel.key(K{K::Other{}}, Hotkey{keys::cmd, 16}), std::nullopt);
    EXPECT_EQ(panel.recorded(), std::nullopt);
    EXPECT_EQ(panel.status(), "Press a key with the modifier");

    // The letter is recorded and not typed. The plain Enter that follows now has something to
    // save, so it returns BindApp and ends the recording.
    panel.key(K{K::Text{"k"}}, Hotkey{keys::alt, 'K'});
    EXPECT_EQ(panel.key(K{K::Enter{}}, Hotkey{0, vk_return}),
              (A{A::BindApp{"alpha", Hotkey{keys::alt, 'K'}}}));
    EXPECT_FALSE(panel.is_recording());
    EXPECT_EQ(panel.recorded(), std::nullopt);
    EXPECT_EQ(panel.status(), "Saving shortcut…");
}

TEST_F(PanelInput, RecordingTheActivationKeyAndCancelling) {
    panel.click(Hit{Hit::ActivationKey{}});
    EXPECT_EQ(panel.recording(), Recording{RecordingActivationKey{}});
    EXPECT_EQ(panel.status(), "Press the activation shortcut · Enter to save · Esc to cancel");
    // Escape cancels only when pressed alone; with Shift it is a combination like the others and
    // is recorded.
    panel.key(K{K::Escape{}}, Hotkey{keys::shift, vk_escape}); // Escape with a modifier counts
    ASSERT_EQ(panel.recorded(), (Hotkey{keys::shift, vk_escape}));
    EXPECT_EQ(panel.key(K{K::Enter{}}), (A{A::SetActivationKey{Hotkey{keys::shift, vk_escape}}}));

    panel.click(Hit{Hit::AssignShortcut{}});
    panel.key(K{K::Other{}}, Hotkey{keys::ctrl, 'J'});
    // Cancelling discards Ctrl+J, which was already recorded, and clears the status, and no action
    // is returned.
    EXPECT_EQ(panel.key(K{K::Escape{}}, Hotkey{0, vk_escape}), std::nullopt);
    EXPECT_FALSE(panel.is_recording());
    EXPECT_EQ(panel.recorded(), std::nullopt);
    EXPECT_EQ(panel.status(), "");

    panel.click(Hit{Hit::AssignShortcut{}});
    EXPECT_EQ(panel.key(K{K::Escape{}}), std::nullopt); // no raw key
    EXPECT_FALSE(panel.is_recording());
}

TEST_F(PanelInput, RecordingNeedsASelectedApplication) {
    // No application matches, so none is selected and the recording has nothing to bind to. It
    // does not start, and the status tells why.
    type("zzz");
    panel.key(K{K::Record{}});
    EXPECT_FALSE(panel.is_recording());
    EXPECT_EQ(panel.status(), "Choose an application first");
    EXPECT_EQ(panel.click(Hit{Hit::Window{5}}), std::nullopt);
}

TEST_F(PanelInput, Clicks) {
    // Alpha has no shortcut, so there is nothing to remove and no action. Beta has one, and its
    // removal below is a BindApp with an empty hotkey.
    EXPECT_EQ(panel.click(Hit{Hit::RemoveShortcut{}}), std::nullopt);
    EXPECT_EQ(panel.click(Hit{Hit::Window{3}}), (A{A::Activate{"alpha", 3}}));
    select("beta");
    EXPECT_EQ(panel.click(Hit{Hit::RemoveShortcut{}}), (A{A::BindApp{"beta", std::nullopt}}));
    EXPECT_EQ(panel.click(Hit{Hit::Settings{}}), std::nullopt);
    EXPECT_TRUE(panel.settings_page());
    panel.key(K{K::Settings{}});
    EXPECT_FALSE(panel.settings_page());
    EXPECT_EQ(panel.click(Hit{Hit::Option{"theme", "dark"}}), (A{A::Option{"theme", "dark"}}));
    panel.click(Hit{Hit::AssignShortcut{}});
    EXPECT_EQ(panel.click(Hit{Hit::Option{"monitor", "cursor"}}),
              (A{A::Option{"monitor", "cursor"}})); // clicks are taken while recording
}

} // namespace
} // namespace pallwick::panel
