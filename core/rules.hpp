// Window rules and classification: whether a window is tiled, floated or left alone (and
// why), which rule places it, and whether it opens maximized. Pure functions of the facts
// the platform layer reports.
#pragma once

#include "core/enum_names.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace pallwick {

enum class WindowKind : uint8_t {
    styled,   // judged by its style flags (never produced on macOS)
    standard, // a standard window
    dialog,   // a dialog or floating panel
    other,    // anything else
};

// What the platform layer knows of one window. The defaults are the values the macOS edition
// fixes for the facts it cannot observe.
struct WindowFacts {
    std::string exe;
    std::string path; // kept with the window, not used by the rules
    std::string window_class;
    std::string title;
    std::string bundle;
    bool visible = true;
    bool minimized = false;
    bool top_level = true;
    bool owned = false;
    bool cloaked = false;
    bool child = false;
    bool has_caption = true;
    bool resizable = true;
    bool popup = false;
    bool tool_window = false;
    bool app_window = false;
    bool no_activate = false;
    bool topmost = false;
    bool elevated = false;
    // Asked for no position of its own and was given none: kept with the window, not used by
    // the rules.
    bool unplaced = false;
    WindowKind kind = WindowKind::standard;

    friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

struct Verdict {
    enum class Kind : uint8_t { tile, float_, ignore };
    Kind kind = Kind::tile;
    std::string_view reason; // one of rules::reason's fixed texts when ignored, else empty

    static Verdict tile() { return {Kind::tile, {}}; }
    static Verdict floating() { return {Kind::float_, {}}; }
    static Verdict ignore(std::string_view fixed_reason) { return {Kind::ignore, fixed_reason}; }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

namespace rules {

enum class RuleAction : uint8_t { ignore, float_, tile };

// 0-based workspace index or a workspace name as written.
using WorkspaceChoice = std::variant<std::size_t, std::string>;

struct Rule {
    // Patterns, held in lower case; `*` is any run, every other character itself.
    std::optional<std::string> exe;
    std::optional<std::string> window_class;
    std::optional<std::string> title;
    std::optional<std::string> bundle;
    std::optional<RuleAction> action;
    std::optional<bool> maximize;
    std::optional<WorkspaceChoice> workspace;
    std::optional<std::size_t> monitor; // 0-based

    // Every pattern the rule has matches the lower-cased text of the window.
    bool matches(const WindowFacts& facts) const;

    friend bool operator==(const Rule&, const Rule&) = default;
};

// Whole-text, byte-wise glob match; only `*` is special.
bool pattern_matches(std::string_view pattern, std::string_view text);

// The decision order: visibility, minimized, cloaked, shell classes, elevation, the first
// rule with an action that matches, then the window's kind.
Verdict classify(const WindowFacts& facts, std::span<const Rule> rules);

// The first rule that has an action and matches.
const Rule* matching(const WindowFacts& facts, std::span<const Rule> rules);

// The `maximize` of the first matching rule that sets it; false without one.
bool opens_maximized(const WindowFacts& facts, std::span<const Rule> rules);

// The fixed ignore reasons; the window manager tells the first three apart by their text.
namespace reason {
inline constexpr std::string_view not_visible = "not a visible top-level window";
inline constexpr std::string_view minimized = "minimized";
inline constexpr std::string_view cloaked = "cloaked by the shell";
inline constexpr std::string_view shell_window = "shell window";
inline constexpr std::string_view elevated = "elevated: run pallwick as administrator to manage it";
inline constexpr std::string_view by_rule = "ignored by a rule";
inline constexpr std::string_view tool_window = "tool window";
inline constexpr std::string_view no_activate = "never takes focus";
inline constexpr std::string_view no_title = "no title";
inline constexpr std::string_view frameless_topmost =
    "frameless always-on-top window (a bar, dock or overlay)";
inline constexpr std::string_view borderless_popup = "borderless popup";
inline constexpr std::string_view not_standard = "not a standard window";
} // namespace reason

} // namespace rules

template <> struct EnumNames<rules::RuleAction> {
    static constexpr std::array<std::string_view, 3> names{"ignore", "float", "tile"};
};

template <> struct EnumNames<Verdict::Kind> {
    static constexpr std::array<std::string_view, 3> names{"tile", "float", "ignore"};
};

} // namespace pallwick
