// The status bar's pure rules: the band cut out of a display, what one panel shows from a
// state snapshot, the status item's title, and the readout texts with the sample that
// carries the readings to the bar's main thread.
#pragma once

#include "core/enum_names.hpp"
#include "core/geometry.hpp"
#include "core/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pallwick::bar {

// `area` less a band of `height` points along its top (or bottom); the band never takes
// more than half the area, and a negative height takes nothing.
Rect reserve(Rect area, int32_t height, bool bottom);

// The band itself on a display whose work area already lacks it; always inside the frame.
Rect strip(Rect frame, Rect work, int32_t height, bool bottom);

// The status item stands where a menu bar's items stand: in the bar's band on the main
// display when the band runs along its top, else in a strip this high along the top of the
// main display's work area, which no tile may take.
inline constexpr int32_t status_strip = 24;

// A window id with its application's path.
using AppRef = std::pair<int64_t, std::string>;

// One pill: a workspace that holds windows, with one entry per application.
struct Segment {
    std::string name;
    std::vector<AppRef> apps;
    std::size_t index = 0;
    // Set for the display's active workspace: true when the display also has the focus.
    std::optional<bool> active;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// What the panel of one display shows.
struct Content {
    std::vector<Segment> segments;
    std::string layout;
    std::string title;
    std::optional<AppRef> focused;
    std::size_t monitor = 0;
    bool paused = false;

    friend bool operator==(const Content&, const Content&) = default;
};

// None when no display of the state has `key`.
std::optional<Content> content(const StateView& state, std::string_view key);

// White space collapsed to single spaces, then cut to `limit` characters with an ellipsis.
std::string shorten(std::string_view text, std::size_t limit);

// The focused display's active workspace name; empty when there is none.
std::string status_title(const std::optional<StateView>& state);

// ---- the status item's menu -----------------------------------------------------------

// An action item's deed; the values are fixed.
enum class MenuAction : uint8_t { Update, Shortcuts, Settings, TogglePause, Quit };

struct MenuEntry {
    // A line shown disabled.
    struct Text {
        std::string text;
        std::optional<std::string> tooltip;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Separator {
        friend bool operator==(const Separator&, const Separator&) = default;
    };
    struct Action {
        std::string title;
        bool enabled = false;
        MenuAction action = MenuAction::Settings;
        friend bool operator==(const Action&, const Action&) = default;
    };

    std::variant<Text, Separator, Action> value;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The menu for a state (none while not connected), the build version and the latest notice.
std::vector<MenuEntry> status_menu(const std::optional<StateView>& state, std::string_view version,
                                   const std::optional<std::string>& notice);

// ---- readouts -------------------------------------------------------------------------

struct Clock {
    uint16_t weekday = 0; // 0 is Sunday
    uint16_t day = 1;
    uint16_t month = 1; // 1 is January
    uint16_t year = 1970;
    uint16_t hour = 0;
    uint16_t minute = 0;

    std::string date_text() const;
    std::string time_text(bool hours_24) const;
};

enum class TemperatureKind : uint8_t { Pending, Reading, NoReading, AccessDenied, ReadFailed };

struct Temperature {
    TemperatureKind kind = TemperatureKind::Pending;
    double celsius = 0; // only for Reading

    std::string text() const;
    friend bool operator==(const Temperature& a, const Temperature& b) {
        return a.kind == b.kind && (a.kind != TemperatureKind::Reading || a.celsius == b.celsius);
    }
};

std::string uptime_text(uint64_t minutes);
std::optional<std::string> battery_text(bool reading, uint8_t percent, bool charging);
std::optional<uint32_t> memory_percent(uint64_t used, uint64_t installed);

// Processor tick counters since boot.
struct CpuTicks {
    uint64_t user = 0;
    uint64_t system = 0;
    uint64_t idle = 0;
    uint64_t nice = 0;
};

// The load between two readings, in percent; none when a counter went down or nothing passed.
std::optional<uint8_t> cpu_percent(const CpuTicks& before, const CpuTicks& now);

// The latest readings, as the readouts thread hands them to the main thread.
struct Sample {
    std::optional<uint8_t> cpu;
    std::optional<uint32_t> memory;
    Temperature temperature;
    uint64_t uptime_minutes = 0;
    std::optional<std::string> battery;

    friend bool operator==(const Sample&, const Sample&) = default;
};

// The debugging form: the type's name and its five fields in order.
std::string debug_text(const Sample& sample);

} // namespace pallwick::bar

namespace pallwick {
template <> struct EnumNames<bar::MenuAction> {
    static constexpr std::array<std::string_view, 5> names{"Update", "Shortcuts", "Settings",
                                                           "TogglePause", "Quit"};
};
template <> struct EnumNames<bar::TemperatureKind> {
    static constexpr std::array<std::string_view, 5> names{"Pending", "Reading", "NoReading",
                                                           "AccessDenied", "ReadFailed"};
};
} // namespace pallwick
