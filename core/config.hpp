// The validated configuration: the records of every section of pallwick.toml, reading and
// checking a file into a Config or the list of all its problems, the built-in default, and
// the settings each connected display gets from its [[monitor]] entry.
#pragma once

#include "core/command.hpp"
#include "core/enum_names.hpp"
#include "core/keys.hpp"
#include "core/layout.hpp"
#include "core/rules.hpp"
#include "core/switcher.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::config {

enum class HideMethod : uint8_t { offscreen, hide };
enum class SwitcherTheme : uint8_t { system, light, dark };
enum class SwitcherMonitor : uint8_t { focused, cursor };
enum class WinTap : uint8_t { off, left };
enum class BarPosition : uint8_t { auto_, top, bottom };

// Written "#rrggbb" in the file.
struct Colour {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct General {
    HideMethod hide_method = HideMethod::offscreen; // accepted, no effect on macOS
    bool mouse_follows_focus = false;
    bool avoid_taskbar = true; // accepted, no effect on macOS
    friend bool operator==(const General&, const General&) = default;
};

// The [layout] section: the layout settings of workspaces without their own (`layout` is the
// key `default`), the main tile's share and the gaps of displays without their own.
struct LayoutDefaults : LayoutSettings {
    float main_ratio = 0.5f;
    int32_t outer_gap = 4;
    int32_t inner_gap = 8;
    friend bool operator==(const LayoutDefaults&, const LayoutDefaults&) = default;
};

struct Border {
    bool enabled = true;
    uint32_t width = 1;
    Colour focused{0xae, 0x95, 0xc7};
    std::optional<Colour> unfocused; // accepted, no effect on macOS
    friend bool operator==(const Border&, const Border&) = default;
};

// A default-constructed Bar holds the bar's defaults (used when [bar] is absent).
struct Bar {
    bool enabled = true;
    BarPosition position = BarPosition::auto_;
    uint32_t height = 30;
    std::string font = "JetBrains Mono";
    float font_size = 13.0f;
    Colour background{0x1c, 0x20, 0x23};
    Colour foreground{0xc7, 0xcc, 0xd1};
    Colour accent{0xae, 0x95, 0xc7};
    Colour dim{0x74, 0x7c, 0x84};
    bool show_title = true;
    bool show_icons = true;
    bool show_layout = true;
    bool show_date = true;
    bool show_battery = true;
    bool clock_24h = true;
    bool show_cpu = false;
    bool show_memory = false;
    bool show_temperature = false;
    bool show_uptime = false;
    friend bool operator==(const Bar&, const Bar&) = default;
};

// The readouts switched on and off one by one: each one's key in [bar] and its flag, in the
// order the bar shows them.
struct BarReadout {
    std::string_view key;
    bool Bar::*shown;
};
inline constexpr std::array<BarReadout, 4> bar_readouts{{
    {"show_cpu", &Bar::show_cpu},
    {"show_memory", &Bar::show_memory},
    {"show_temperature", &Bar::show_temperature},
    {"show_uptime", &Bar::show_uptime},
}};
// The readout of that key; null for any other.
constexpr const BarReadout* bar_readout(std::string_view key) {
    for (const auto& readout : bar_readouts)
        if (readout.key == key) return &readout;
    return nullptr;
}

struct Updates {
    bool check = true;
    bool install = true;
    friend bool operator==(const Updates&, const Updates&) = default;
};

struct Switcher {
    bool enabled = true;
    SwitcherTheme theme = SwitcherTheme::system;
    SwitcherMonitor monitor = SwitcherMonitor::focused;
    WinTap win_tap = WinTap::off; // `left` is accepted; the window manager notes it
    friend bool operator==(const Switcher&, const Switcher&) = default;
};

// One workspace of [[workspace]] or [[monitor.workspace]]: its name and the layout settings
// it sets of its own.
struct WorkspaceSpec : LayoutOverrides {
    std::string name;
    friend bool operator==(const WorkspaceSpec&, const WorkspaceSpec&) = default;
};

struct Padding {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const Padding&, const Padding&) = default;
};

struct MonitorEntry {
    std::optional<std::string> match;
    std::vector<WorkspaceSpec> workspace; // the display's own list; empty: [[workspace]] applies
    Padding single_window_padding;
    std::optional<int32_t> outer_gap;
    std::optional<int32_t> inner_gap;
    friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};

// A rule's `workspace`: a number counted from 1 as written, or a name.
using WorkspaceRef = std::variant<std::size_t, std::string>;

// One [[rule]] as written, before Config::parse converts it to a rules::Rule.
struct RawRule {
    std::optional<std::string> exe;
    std::optional<std::string> window_class; // the key `class`
    std::optional<std::string> title;
    std::optional<std::string> bundle;
    std::optional<rules::RuleAction> action;
    std::optional<bool> maximize;
    std::optional<WorkspaceRef> workspace;
    std::optional<std::size_t> monitor;
    friend bool operator==(const RawRule&, const RawRule&) = default;
};

// The whole file as read, before any check.
struct Raw {
    General general;
    LayoutDefaults layout;
    Border border;
    Bar bar;
    Updates updates;
    Switcher switcher;
    std::map<std::string, switcher::App> apps;
    std::vector<WorkspaceSpec> workspace;
    std::vector<MonitorEntry> monitor;
    std::vector<RawRule> rule;
    std::map<std::string, std::string> bindings; // key text -> command text
    friend bool operator==(const Raw&, const Raw&) = default;
};

// Why a text could not be read as Raw: the reader's message and where it lies, with the
// offending line kept so the problem can show it.
struct ReadError {
    std::string message;
    std::size_t line = 0; // 1-based; 0 when the error has no place in the text
    std::size_t column = 0;
    std::string line_text;

    // "line L, column C: message", then the line with a caret under the column.
    std::string to_string() const;
};

struct ConfigError {
    std::vector<std::string> problems; // in the order found

    // Each problem after "- ", one per line, no line feed after the last.
    std::string to_string() const;
};

struct Binding {
    Hotkey hotkey;
    Command command;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// The effective workspaces, lone-window padding and gaps of one display.
struct MonitorSettings {
    std::vector<WorkspaceSpec> workspaces; // 1 to 20, each with its layout filled in
    Padding single_window_padding;
    int32_t outer_gap = 0;
    int32_t inner_gap = 0;
    friend bool operator==(const MonitorSettings&, const MonitorSettings&) = default;
};

struct Config {
    Bar bar;
    std::vector<WorkspaceSpec> workspaces;
    std::vector<MonitorEntry> monitors;
    std::vector<rules::Rule> rules;
    std::vector<Binding> bindings; // registration order: hotkey id n is bindings[n - 1]
    LayoutDefaults layout;
    std::map<std::string, switcher::App> apps;
    Border border;
    Switcher switcher;
    Updates updates;
    General general;

    // Reads and checks a configuration text: the Config, or every problem found.
    static std::expected<Config, ConfigError> parse(std::string_view text);

    // The built-in default; never fails.
    static Config default_config();

    // For each display (its identity strings, in the model's display order), the index of
    // the [[monitor]] entry that applies to it.
    std::vector<std::optional<std::size_t>>
    monitor_entries(std::span<const std::vector<std::string>> displays) const;

    // The settings of a display with this entry (nullptr: none).
    MonitorSettings monitor_settings(const MonitorEntry* entry) const;

    friend bool operator==(const Config&, const Config&) = default;
};

// Stage one of Config::parse: the text mapped onto Raw, or the reader's first error.
std::expected<Raw, ReadError> parse_raw(std::string_view text);

// Appends the problems of one workspace list, named `label` in the messages.
void check_workspaces(std::span<const WorkspaceSpec> workspaces, std::string_view label,
                      std::vector<std::string>& problems);

// "#rrggbb", either case; anything else gives the colour message.
std::expected<Colour, std::string> parse_colour(std::string_view text);

// Workspaces "1" to "5" with `layout`; unset, each follows [layout].
std::vector<WorkspaceSpec> default_workspaces(std::optional<Layout> layout);
// Workspaces "1" to "5" with the configuration's default layout.
std::vector<WorkspaceSpec> default_workspaces(const Config& config);

// The modifier that, held with a mouse button, moves or resizes a window: of alt, cmd and ctrl
// the one the most bindings hold (in that order on a tie), alt when none holds any.
uint32_t drag_modifier(std::span<const Binding> bindings);

// The commented pallwick.toml that `pallwick init` writes and a missing file stands for.
std::string_view default_text();

} // namespace pallwick::config

namespace pallwick {

template <> struct EnumNames<config::HideMethod> {
    static constexpr std::array<std::string_view, 2> names{"offscreen", "hide"};
};
template <> struct EnumNames<config::SwitcherTheme> {
    static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};
template <> struct EnumNames<config::SwitcherMonitor> {
    static constexpr std::array<std::string_view, 2> names{"focused", "cursor"};
};
template <> struct EnumNames<config::WinTap> {
    static constexpr std::array<std::string_view, 2> names{"off", "left"};
};
template <> struct EnumNames<config::BarPosition> {
    static constexpr std::array<std::string_view, 3> names{"auto", "top", "bottom"};
};

} // namespace pallwick

// The display form of ConfigError.
template <>
struct fmt::formatter<pallwick::config::ConfigError> : fmt::formatter<std::string_view> {
    template <class Ctx> auto format(const pallwick::config::ConfigError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
