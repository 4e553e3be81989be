/*
 * Computes what the bar and its status item display, as plain values built from the arguments;
 * nothing is kept between calls. For the geometry, `reserve` first shrinks the work area and
 * `strip` then finds the band in the space that was freed. For a panel, `content` looks up one
 * display, turns its workspaces into segments and takes layout, title and focus from the active
 * one. The menu is built from the same snapshot and must also work without one. Readings that
 * cannot be trusted become an empty optional instead of a misleading number.
 */
#include "core/bar.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <fmt/core.h>
#include <limits>
#include <set>

namespace pallwick::bar {

// A top band moves the origin down, a bottom band only lowers the height. With y 0, h 1000 and
// height 30, the top gives y 30, h 970 and the bottom y 0, h 970; a height of 600 is cut to 500.
Rect reserve(Rect area, int32_t height, bool bottom) {
    // An area of negative height has no room to give.
    const int32_t half = std::max(area.h / 2, 0);
    // `half` must not be negative here, since `std::clamp` needs its lower bound to be no greater
    // than the upper.
    const int32_t cut = std::clamp(height, 0, half);
    // Added in 64 bits and capped below, so an origin near the 32-bit limit cannot overflow.
    const int64_t top = bottom ? int64_t{area.y} : int64_t{area.y} + cut;
    return Rect{area.x,
                static_cast<int32_t>(std::min<int64_t>(top, std::numeric_limits<int32_t>::max())),
                area.w, area.h - cut};
}

// Expects `work` with the band already taken off, and puts the band against its edge. If `work`
// still starts at the frame's top, 0, a band of 30 would land at -30 and is clamped back to 0.
Rect strip(Rect frame, Rect work, int32_t height, bool bottom) {
    const int32_t limit = frame.h >= 2 ? frame.h : 1;
    // The band is at least 1 high, even for a zero height or an empty frame.
    const int32_t band = height <= 0 ? 1 : std::min(height, limit);
    const int64_t wanted = bottom ? int64_t{work.y} + work.h : int64_t{work.y} - band;
    // A band taller than an empty frame would put this below `frame.y`; the maximum keeps the
    // clamp's bounds in order.
    const int64_t highest = std::max<int64_t>(frame.y, int64_t{frame.y} + frame.h - band);
    const int64_t edge = std::clamp<int64_t>(wanted, frame.y, highest);
    return Rect{frame.x, static_cast<int32_t>(std::min<int64_t>(edge, INT32_MAX)), frame.w, band};
}

namespace {

// Paths are compared in lower case. The first window of each application supplies the id and the
// spelling, and window order is kept.
std::vector<AppRef> distinct_apps(const WorkspaceView& workspace) {
    std::vector<AppRef> apps;
    std::set<std::string, std::less<>> seen;
    for (const auto& window : workspace.windows)
        if (seen.insert(unicode::lower(window.path)).second)
            apps.emplace_back(window.id, window.path);
    return apps;
}

// Monocle hides the layout's own name; a column count follows only for the two column-based
// layouts, and only when it is not zero.
std::string layout_text(const WorkspaceView& workspace) {
    if (workspace.monocle) return "monocle";
    const auto name = std::string(to_str(workspace.layout));
    const bool counted =
        workspace.layout == Layout::columns || workspace.layout == Layout::scrolling;
    if (!counted || workspace.columns == 0) return name;
    return fmt::format("{} {}", name, workspace.columns);
}

// The result points into `workspace.windows`, so it must not outlive the workspace. Null when
// nothing is focused or the focused id is not in the list.
const WindowView* focused_window(const WorkspaceView& workspace) {
    if (!workspace.focused) return nullptr;
    const auto found = std::ranges::find(workspace.windows, *workspace.focused, &WindowView::id);
    return found == workspace.windows.end() ? nullptr : &*found;
}

} // namespace

std::optional<Content> content(const StateView& state, std::string_view key) {
    const auto found = std::ranges::find(state.monitors, key, &MonitorView::key);
    if (found == state.monitors.end()) return std::nullopt;
    const MonitorView& monitor = *found;

    Content out;
    out.monitor = static_cast<std::size_t>(found - state.monitors.begin());
    out.paused = state.paused;
    const bool focused_display = out.monitor == state.focused_monitor;
    // Empty workspaces get no segment, but `index` stays the position in the full list: with
    // workspace 1 empty, the segments carry 0 and 2. An empty active workspace still supplies the
    // layout below.
    for (std::size_t i = 0; i < monitor.workspaces.size(); ++i) {
        const auto& workspace = monitor.workspaces[i];
        if (workspace.windows.empty()) continue;
        std::optional<bool> active;
        if (i == monitor.active_workspace) active = focused_display;
        out.segments.push_back(Segment{workspace.name, distinct_apps(workspace), i, active});
    }
    // With an active index out of range the segments are still returned, while layout, title and
    // focus stay empty.
    if (monitor.active_workspace >= monitor.workspaces.size()) return out;

    const auto& active = monitor.workspaces[monitor.active_workspace];
    out.layout = layout_text(active);
    if (const auto* window = focused_window(active)) {
        // A stacked window shows its two stack numbers first, as in "[2/3] Title".
        out.title = window->stack ? fmt::format("[{}/{}] {}", (*window->stack)[0],
                                                (*window->stack)[1], window->title)
                                  : window->title;
        out.focused = AppRef{window->id, window->path};
    }
    return out;
}

// The ellipsis counts towards the limit: "hello world" at 5 gives "hell…". At 7 the cut falls
// after the space, which is trimmed, giving "hello…". A limit of 0 turns any non-empty text into a
// lone ellipsis.
std::string shorten(std::string_view text, std::size_t limit) {
    std::string joined;
    unicode::for_each_word(text, [&](std::string_view word) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    });
    // Byte offset where character number `limit - 1` starts, and the character count.
    std::size_t count = 0;
    std::size_t keep = 0;
    // Steps by whole characters, so the cut never splits a multi-byte one.
    for (std::size_t pos = 0; pos < joined.size(); ++count) {
        if (limit > 0 && count == limit - 1) keep = pos;
        pos += unicode::char_at(joined, pos).size;
    }
    if (count <= limit) return joined;
    return std::string(unicode::trim(std::string_view(joined).substr(0, keep))) + "…";
}

std::string status_title(const std::optional<StateView>& state) {
    if (!state || state->focused_monitor >= state->monitors.size()) return {};
    const auto& monitor = state->monitors[state->focused_monitor];
    if (monitor.active_workspace >= monitor.workspaces.size()) return {};
    return monitor.workspaces[monitor.active_workspace].name;
}

namespace {

constexpr std::size_t menu_text_limit = 96;

// The tooltip keeps the original text whenever the line differs from it, even if only white space
// was collapsed.
MenuEntry shortened_line(std::string_view text) {
    auto shown = shorten(text, menu_text_limit);
    std::optional<std::string> tooltip;
    if (shown != text) tooltip = std::string(text);
    return {MenuEntry::Text{std::move(shown), std::move(tooltip)}};
}

} // namespace

// Without a state, the entries that need a running instance are disabled, while Settings stays
// enabled and a notice is still shown.
std::vector<MenuEntry> status_menu(const std::optional<StateView>& state, std::string_view version,
                                   const std::optional<std::string>& notice) {
    const bool connected = state.has_value();
    std::vector<MenuEntry> out;
    auto header = connected ? fmt::format("pallwick {}", version)
                            : fmt::format("pallwick {} (not running)", version);
    out.push_back({MenuEntry::Text{std::move(header), {}}});
    if (connected && state->update)
        out.push_back({MenuEntry::Action{fmt::format("Install update {}", *state->update), true,
                                         MenuAction::Update}});

    // Zero without a state, which keeps the loop below from reading `state->problems`.
    const std::size_t problems = connected ? state->problems.size() : 0;
    if (notice || problems > 0) {
        out.push_back({MenuEntry::Separator{}});
        out.push_back({MenuEntry::Text{"Needs attention", {}}});
        if (notice) out.push_back(shortened_line(*notice));
        // At most three problems are listed, the notice not counted: five give three lines and
        // "and 2 more".
        for (std::size_t i = 0; i < std::min<std::size_t>(problems, 3); ++i)
            out.push_back(shortened_line(state->problems[i]));
        if (problems > 3)
            out.push_back({MenuEntry::Text{
                fmt::format("and {} more: see `pallwick status`", problems - 3), {}}});
    }

    out.push_back({MenuEntry::Separator{}});
    out.push_back({MenuEntry::Action{"Keyboard shortcuts", connected, MenuAction::Shortcuts}});
    out.push_back({MenuEntry::Action{"Settings", true, MenuAction::Settings}});
    out.push_back({MenuEntry::Action{connected && state->paused ? "Resume tiling" : "Pause tiling",
                                     connected, MenuAction::TogglePause}});
    out.push_back({MenuEntry::Separator{}});
    out.push_back({MenuEntry::Action{"Quit pallwick", connected, MenuAction::Quit}});
    return out;
}

// ---- readouts -------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 7> weekday_names{"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

} // namespace

// A weekday or month out of range yields an empty name instead of an out-of-bounds read.
std::string Clock::date_text() const {
    const auto weekday_name = weekday < weekday_names.size() ? weekday_names[weekday] : "";
    const auto month_name = month >= 1 && month <= month_names.size() ? month_names[month - 1] : "";
    return fmt::format("{} {} {} {}", weekday_name, day, month_name, year);
}

// On the 12-hour dial, hours 0 and 12 both show as 12: 0:05 is "12:05 AM", 13:05 is "1:05 PM".
std::string Clock::time_text(bool hours_24) const {
    if (hours_24) return fmt::format("{:02}:{:02}", hour, minute);
    const int dial = hour % 12 == 0 ? 12 : hour % 12;
    return fmt::format("{}:{:02} {}", dial, minute, hour < 12 ? "AM" : "PM");
}

std::string Temperature::text() const {
    switch (kind) {
    case TemperatureKind::Pending:
        return "TEMP …";
    case TemperatureKind::Reading:
        return fmt::format("TEMP {:.0f}°C", celsius);
    case TemperatureKind::NoReading:
        return "TEMP no sensor data";
    case TemperatureKind::AccessDenied:
        return "TEMP access denied";
    case TemperatureKind::ReadFailed:
        return "TEMP read failed";
    }
    return "TEMP …";
}

// Hours are not folded into days: 1500 minutes read "UP 25h 0m".
std::string uptime_text(uint64_t minutes) {
    return fmt::format("UP {}h {}m", minutes / 60, minutes % 60);
}

std::optional<std::string> battery_text(bool reading, uint8_t percent, bool charging) {
    if (!reading || percent > 100) return std::nullopt;
    return charging ? fmt::format("{}% +", percent) : fmt::format("{}%", percent);
}

// Adding half the divisor rounds to nearest: 5 of 8 is 62.5 and gives 63. `used` is capped at
// `installed`, so the result stays within 100, and 128 bits keep the multiplication from wrapping.
std::optional<uint32_t> memory_percent(uint64_t used, uint64_t installed) {
    if (installed == 0) return std::nullopt;
    const unsigned __int128 in_use = std::min(used, installed);
    return static_cast<uint32_t>((in_use * 100 + installed / 2) / installed);
}

std::optional<uint8_t> cpu_percent(const CpuTicks& before, const CpuTicks& now) {
    // 128 bits: the sums of four 64-bit counters must not wrap.
    using Wide = unsigned __int128;
    const Wide a0 = Wide{before.user} + before.nice, a1 = Wide{now.user} + now.nice;
    const Wide b0 = Wide{before.system} + before.idle, b1 = Wide{now.system} + now.idle;
    // Past this check none of the unsigned subtractions below can wrap.
    if (now.idle < before.idle || a1 < a0 || b1 < b0) return std::nullopt;
    const Wide total = (a1 - a0) + (b1 - b0);
    const Wide idle = now.idle - before.idle;
    // `total` can still be less than `idle`: if system falls by 5 while idle rises by 10 and the
    // rest stand still, total is 5.
    if (total == 0 || total < idle) return std::nullopt;
    // Busy share, rounded to nearest: a total of 8 with 3 idle gives (500 + 4) / 8 = 63. It cannot
    // exceed 100, so it fits the narrow type.
    return static_cast<uint8_t>(((total - idle) * 100 + total / 2) / total);
}

namespace {

template <class T> std::string optional_text(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : "none";
}

} // namespace

// Only a Reading carries its degrees; other kinds print their name alone. The battery text is
// quoted, which sets it apart from a bare none.
std::string debug_text(const Sample& sample) {
    const auto& t = sample.temperature;
    const auto temperature = t.kind == TemperatureKind::Reading
                                 ? fmt::format("Reading({})", t.celsius)
                                 : std::string(to_str(t.kind));
    return fmt::format("Sample {{ cpu: {}, memory: {}, temperature: {}, uptime_minutes: {}, "
                       "battery: {} }}",
                       sample.cpu ? fmt::format("{}", unsigned{*sample.cpu}) : "none",
                       optional_text(sample.memory), temperature, sample.uptime_minutes,
                       sample.battery ? fmt::format("\"{}\"", *sample.battery) : "none");
}

} // namespace pallwick::bar
