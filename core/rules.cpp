/*
 * Decides what becomes of a window from its reported facts and the user's rules. classify runs
 * fixed exclusions first, then takes the action of the rule found by matching, and falls back to
 * by_kind, which hands styled windows to by_style. opens_maximized walks the same rules
 * separately. Rule order matters throughout, since the first fitting rule wins.
 */
#include "core/rules.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pallwick::rules {

namespace {

constexpr std::array<std::string_view, 12> shell_classes{
    "Progman",
    "WorkerW",
    "SysShadow",
    "Shell_TrayWnd",
    "Shell_SecondaryTrayWnd",
    "ForegroundStaging",
    "MultitaskingViewFrame",
    "NotifyIconOverflowWindow",
    "XamlExplorerHostIslandWindow",
    "Windows.UI.Core.CoreWindow",
    "TopLevelWindowForOverflowXamlIsland",
    "Windows.Internal.Shell.TabProxyWindow",
};

constexpr std::string_view dialog_class = "#32770";

// An absent pattern accepts any text, so a rule with no patterns matches every window. Only the
// text is lowered here; a pattern holding capitals would not match them.
bool field_matches(const std::optional<std::string>& pattern, std::string_view text) {
    return !pattern || pattern_matches(*pattern, unicode::lower(text));
}

Verdict by_style(const WindowFacts& f) {
    // The first test that fits gives the reported reason, so order matters. An app_window flag
    // overrides tool_window.
    if (f.tool_window && !f.app_window) return Verdict::ignore(reason::tool_window);
    if (f.no_activate) return Verdict::ignore(reason::no_activate);
    if (f.title.empty()) return Verdict::ignore(reason::no_title);
    if (f.topmost && !f.has_caption) return Verdict::ignore(reason::frameless_topmost);
    if (f.popup && !f.has_caption && !f.resizable) return Verdict::ignore(reason::borderless_popup);
    if (f.owned) return Verdict::floating();
    // Owned windows have already been floated, resizable or not; a resizable window of the dialog
    // class floats too.
    if (f.resizable && f.window_class != dialog_class) return Verdict::tile();
    return Verdict::floating();
}

Verdict by_kind(const WindowFacts& f) {
    switch (f.kind) {
    case WindowKind::standard:
        return f.resizable ? Verdict::tile() : Verdict::floating();
    case WindowKind::dialog:
        return Verdict::floating();
    case WindowKind::styled:
        return by_style(f);
    case WindowKind::other:
        break;
    }
    return Verdict::ignore(reason::not_standard);
}

} // namespace

bool pattern_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::pair<std::size_t, std::size_t>> star; // (pattern pos, text pos)
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = {p, t};
            ++p;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            // On a mismatch the latest star takes one more character and matching resumes after
            // it. For "*ab" on "aab", the b fails at position 1, the star swallows the first a,
            // and "ab" then fits.
            t = ++star->second;
            p = star->first + 1;
        } else {
            return false;
        }
    }
    // Stars left over match the empty run; any other leftover means the text was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool Rule::matches(const WindowFacts& facts) const {
    return field_matches(exe, facts.exe) && field_matches(window_class, facts.window_class) &&
           field_matches(title, facts.title) && field_matches(bundle, facts.bundle);
}

// Rules that set only maximize, workspace or monitor are passed over. The result points into the
// caller's rules and lasts no longer than they do.
const Rule* matching(const WindowFacts& facts, std::span<const Rule> rules) {
    const auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) {
        return r.action.has_value() && r.matches(facts);
    });
    return it == rules.end() ? nullptr : &*it;
}

Verdict classify(const WindowFacts& facts, std::span<const Rule> rules) {
    if (!(facts.visible && facts.top_level && !facts.child))
        return Verdict::ignore(reason::not_visible);
    if (facts.minimized) return Verdict::ignore(reason::minimized);
    if (facts.cloaked) return Verdict::ignore(reason::cloaked);
    if (std::find(shell_classes.begin(), shell_classes.end(), facts.window_class) !=
        shell_classes.end())
        return Verdict::ignore(reason::shell_window);
    if (facts.elevated) return Verdict::ignore(reason::elevated);
    // Reached only after the exclusions above, so no rule can tile an elevated or shell window. A
    // tile rule does skip the style tests in by_kind.
    if (const Rule* rule = matching(facts, rules)) {
        switch (*rule->action) {
        case RuleAction::ignore:
            return Verdict::ignore(reason::by_rule);
        case RuleAction::float_:
            return Verdict::floating();
        case RuleAction::tile:
            return Verdict::tile();
        }
    }
    return by_kind(facts);
}

bool opens_maximized(const WindowFacts& facts, std::span<const Rule> rules) {
    // Tests whether maximize is set, not its value: a matching rule with false ends the search
    // before a later true.
    for (const Rule& r : rules)
        if (r.maximize && r.matches(facts)) return *r.maximize;
    return false;
}

} // namespace pallwick::rules
