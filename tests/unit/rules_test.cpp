/*
 * Pins down how window rules are matched and how a window ends up tiled, floating or ignored.
 * Patterns are tested first by themselves, then through a rule against the facts of a window, then
 * as rule lists handed to the classifier. Most cases start from one ordinary Safari window and
 * change just the facts they are about, so the expected verdict follows from that change. The last
 * tests cover which rule is picked, whether a window opens maximized, and when toggling maximize
 * is refused.
 */
#include "core/maximize.hpp"
#include "core/rules.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Verdict; inside the unnamed namespace below it would not be found and failures would lose
// their readable form. A verdict with a reason prints as kind, colon, reason.
void PrintTo(const Verdict& v, std::ostream* os) {
    *os << to_str(v.kind) << (v.reason.empty() ? "" : ": ") << v.reason;
}

namespace {

using rules::Rule;
using rules::RuleAction;
namespace reason = rules::reason;

// A resizable, visible, top-level window that classifies as tile when no rule applies. Facts not
// set here keep their defaults, and the cases below depend on those defaults.
WindowFacts safari() {
    WindowFacts f;
    f.exe = "Safari";
    f.path = "/Applications/Safari.app";
    f.window_class = "AXStandardWindow";
    f.title = "Start Page";
    f.bundle = "com.apple.Safari";
    f.kind = WindowKind::standard;
    return f;
}

Rule rule(RuleAction action, std::string exe) {
    Rule r;
    r.action = action;
    r.exe = std::move(exe);
    return r;
}

TEST(Rule, PatternMatching) {
    struct Case {
        std::string_view pattern, text;
        bool matches;
    };
    // The star stands for any run of characters, including none, while the question mark is an
    // ordinary character. "*aab" against "aaab" needs a second try: taken from the first letter,
    // "aa" fits but the third letter is "a" instead of "b", so the star must swallow one letter
    // and matching start again. Case and trailing spaces count.
    const std::vector<Case> cases{
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"saf*", "safari", true},
        {"s*f*i", "safari", true},
        {"s*f*x", "safari", false},
        {"?", "?", true},
        {"?", "a", false},
        {"a?c", "abc", false},
        {"*ab", "aab", true},
        {"*aab", "aaab", true},
        {"a*b*c", "axbybzc", true},
        {"a**b", "ab", true},
        {"ab*", "a", false},
        {"**", "", true},
        {"*a", "b", false},
        {"Safari", "safari", false},
        {"safari", "safari ", false},
    };
    for (const auto& [pattern, text, matches] : cases)
        EXPECT_EQ(rules::pattern_matches(pattern, text), matches) << pattern << " / " << text;
}

TEST(Rule, RuleMatchesLowerCasedWindowTexts) {
    struct Case {
        std::function<void(Rule&)> set_pattern;
        std::function<void(WindowFacts&)> set_facts;
        bool matches;
    };
    // These helpers build setters that hold their own copy of the string, since the setters run
    // later, in the loop.
    const auto exe = [](std::string p) { return [p](Rule& r) { r.exe = p; }; };
    const auto title = [](std::string p) { return [p](Rule& r) { r.title = p; }; };
    const auto named = [](std::string t) { return [t](WindowFacts& f) { f.title = t; }; };
    const auto same = [](WindowFacts&) {};
    // The window's texts are lower-cased before matching but the pattern is not, so the pattern
    // "Safari" fails on the window "Safari". Lower-casing follows full Unicode rules: a capital
    // sigma at the end of a word becomes the final form, so "ΣΣ" turns into "σς" and "σσ*" misses
    // it. "İ" becomes an i followed by a combining dot, which is why plain "istanbul" fails. A
    // byte that is not valid UTF-8 is kept and can still be matched.
    const std::vector<Case> cases{
        {exe("safari"), same, true},
        {exe("Safari"), same, false},
        {exe("s*f*i"), same, true},
        {[](Rule& r) { r.window_class = "axstandardwindow"; }, same, true},
        {[](Rule& r) { r.bundle = "com.apple.*"; }, same, true},
        {[](Rule& r) { r.bundle = "com.apple.mail"; }, same, false},
        {[](Rule& r) { r.exe = "safari", r.title = "start*"; }, same, true},
        {[](Rule& r) { r.exe = "safari", r.title = "mail*"; }, same, false},
        {title("*"), named(""), true},
        {title("école*"), named("ÉCOLE Notes"), true},
        {title("straße"), named("STRAẞE"), true},
        {title("οδυσσευς"), named("ΟΔΥΣΣΕΥΣ"), true},
        {title("σσ*"), named("ΣΣ"), false},
        {title("σς"), named("ΣΣ"), true},
        {title("i̇stanbul"), named("İSTANBUL"), true},
        {title("istanbul"), named("İSTANBUL"), false},
        {title("bad \xff*"), named("BAD \xff bytes"), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Rule r;
        cases[i].set_pattern(r);
        // Fresh facts for each case, so one case's change can't leak into the next.
        WindowFacts f = safari();
        cases[i].set_facts(f);
        EXPECT_EQ(r.matches(f), cases[i].matches) << "case " << i;
    }
}

TEST(Rule, ClassifyFollowsTheDecisionOrder) {
    struct Case {
        std::string name;
        std::function<void(WindowFacts&)> change;
        std::vector<Rule> rules;
        Verdict expected;
    };
    Rule ignore_all;
    ignore_all.action = RuleAction::ignore;
    ignore_all.title = "*";
    Rule tile_dialogs;
    tile_dialogs.action = RuleAction::tile;
    tile_dialogs.window_class = "axdialog";
    // It sets maximize but no action, so it matches Safari without deciding a verdict.
    Rule maximize_only;
    maximize_only.exe = "safari";
    maximize_only.maximize = true;
    const auto dialog = [](WindowFacts& f) {
        f.window_class = "AXDialog";
        f.kind = WindowKind::dialog;
    };
    // Kind and class are set before the extra change runs, so that change can still replace them,
    // as the dialog class case does.
    const auto styled = [](auto more) {
        return [more](WindowFacts& f) {
            f.kind = WindowKind::styled;
            f.window_class = "Chrome_WidgetWin_1";
            more(f);
        };
    };
    const auto none = [](WindowFacts&) {};
    // The order shows where two conditions meet. Minimized and shell windows are ignored even with
    // a tile rule for "*", and a minimized window reports that reason even when an ignore rule
    // fits. Rules in turn beat the window's kind: a dialog with a tile rule is tiled. Without a
    // deciding rule, styled windows go through their own checks, where an app window flag cancels
    // the tool window flag and a frameless popup is ignored when it can't be resized but tiled
    // when it can.
    const std::vector<Case> cases{
        {"resizable standard", none, {}, Verdict::tile()},
        {"fixed-size standard",
         [](WindowFacts& f) { f.resizable = false; },
         {},
         Verdict::floating()},
        {"dialog", dialog, {}, Verdict::floating()},
        {"other subrole",
         [](WindowFacts& f) { f.kind = WindowKind::other; },
         {},
         Verdict::ignore(reason::not_standard)},
        {"hidden",
         [](WindowFacts& f) { f.visible = false; },
         {},
         Verdict::ignore(reason::not_visible)},
        {"not top level",
         [](WindowFacts& f) { f.top_level = false; },
         {},
         Verdict::ignore(reason::not_visible)},
        {"child", [](WindowFacts& f) { f.child = true; }, {}, Verdict::ignore(reason::not_visible)},
        {"minimized beats tile rule",
         [](WindowFacts& f) { f.minimized = true; },
         {rule(RuleAction::tile, "*")},
         Verdict::ignore(reason::minimized)},
        {"cloaked", [](WindowFacts& f) { f.cloaked = true; }, {}, Verdict::ignore(reason::cloaked)},
        {"shell class",
         [](WindowFacts& f) { f.window_class = "Progman"; },
         {rule(RuleAction::tile, "*")},
         Verdict::ignore(reason::shell_window)},
        {"shell class is case-sensitive",
         [](WindowFacts& f) { f.window_class = "progman"; },
         {},
         Verdict::tile()},
        {"elevated",
         [](WindowFacts& f) { f.elevated = true; },
         {},
         Verdict::ignore(reason::elevated)},
        {"ignore rule", none, {ignore_all}, Verdict::ignore(reason::by_rule)},
        {"ignore rule after minimized",
         [](WindowFacts& f) { f.minimized = true; },
         {ignore_all},
         Verdict::ignore(reason::minimized)},
        {"float rule", none, {rule(RuleAction::float_, "saf*")}, Verdict::floating()},
        {"tile rule for dialogs", dialog, {tile_dialogs}, Verdict::tile()},
        {"first rule with an action decides",
         none,
         {maximize_only, rule(RuleAction::float_, "safari"), rule(RuleAction::ignore, "*")},
         Verdict::floating()},
        {"maximize-only rule does not classify",
         [](WindowFacts& f) { f.resizable = false; },
         {maximize_only},
         Verdict::floating()},
        {"rule for another program", none, {rule(RuleAction::ignore, "mail")}, Verdict::tile()},
        {"styled tool window",
         styled([](WindowFacts& f) { f.tool_window = true; }),
         {},
         Verdict::ignore(reason::tool_window)},
        {"styled tool app window",
         styled([](WindowFacts& f) { f.tool_window = f.app_window = true; }),
         {},
         Verdict::tile()},
        {"styled no activate",
         styled([](WindowFacts& f) { f.no_activate = true; }),
         {},
         Verdict::ignore(reason::no_activate)},
        {"styled no title",
         styled([](WindowFacts& f) { f.title.clear(); }),
         {},
         Verdict::ignore(reason::no_title)},
        {"styled frameless topmost",
         styled([](WindowFacts& f) { f.topmost = true, f.has_caption = false; }),
         {},
         Verdict::ignore(reason::frameless_topmost)},
        {"styled borderless popup",
         styled([](WindowFacts& f) { f.popup = true, f.has_caption = f.resizable = false; }),
         {},
         Verdict::ignore(reason::borderless_popup)},
        {"styled resizable popup",
         styled([](WindowFacts& f) { f.popup = true, f.has_caption = false; }),
         {},
         Verdict::tile()},
        {"styled owned", styled([](WindowFacts& f) { f.owned = true; }), {}, Verdict::floating()},
        {"styled dialog class",
         styled([](WindowFacts& f) { f.window_class = "#32770"; }),
         {},
         Verdict::floating()},
        {"styled fixed size",
         styled([](WindowFacts& f) { f.resizable = false; }),
         {},
         Verdict::floating()},
        {"styled ordinary", styled([](WindowFacts&) {}), {}, Verdict::tile()},
    };
    for (const auto& c : cases) {
        WindowFacts f = safari();
        c.change(f);
        EXPECT_EQ(rules::classify(f, c.rules), c.expected) << c.name;
    }
}

TEST(Rule, MatchingAndOpensMaximized) {
    Rule maximize_off;
    maximize_off.exe = "saf*";
    maximize_off.maximize = false;
    Rule maximize_on = rule(RuleAction::tile, "safari");
    maximize_on.maximize = true;
    maximize_on.workspace = std::size_t{2};
    const Rule ignore_mail = rule(RuleAction::ignore, "mail");
    const WindowFacts f = safari();

    const std::vector<Rule> on_first{ignore_mail, maximize_on, maximize_off};
    // The result points into the caller's list, so the address is compared: the mail rule does not
    // fit, which leaves the second element. The list must outlive the pointer.
    EXPECT_EQ(rules::matching(f, on_first), &on_first[1]);
    EXPECT_TRUE(rules::opens_maximized(f, on_first));

    const std::vector<Rule> off_first{maximize_off, maximize_on};
    // The two lookups are independent. Here the action comes from the second rule, because the
    // first has none, while the maximize setting comes from the first, because it matches and has
    // one.
    EXPECT_EQ(rules::matching(f, off_first), &off_first[1]) << "rules without action are passed by";
    EXPECT_FALSE(rules::opens_maximized(f, off_first));

    // Passing a temporary list is fine here because nothing is found, so no pointer into it comes
    // back.
    EXPECT_EQ(rules::matching(f, std::vector<Rule>{maximize_off, ignore_mail}), nullptr);
    EXPECT_FALSE(rules::opens_maximized(f, {}));
}

TEST(Rule, MaximizeToggle) {
    struct Case {
        bool maximized, fullscreen, resizable;
        std::expected<bool, std::string> expected;
    };
    const std::string fullscreen =
        "the window is in app fullscreen; leave fullscreen in the app first";
    const std::string fixed = "this window does not support maximizing";
    // An already maximized window yields true even in fullscreen or when it can't be resized. The
    // two refusals are expected just for windows that are not maximized: fullscreen gives one
    // message, a fixed size the other. A resizable window outside fullscreen yields false.
    const std::vector<Case> cases{
        {true, true, false, true},
        {true, false, true, true},
        {false, true, true, std::unexpected(fullscreen)},
        {false, false, true, false},
        {false, false, false, std::unexpected(fixed)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maximize::toggle(c.maximized, c.fullscreen, c.resizable), c.expected)
            << c.maximized << c.fullscreen << c.resizable;
}

} // namespace
} // namespace pallwick
