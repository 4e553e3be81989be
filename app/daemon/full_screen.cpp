// Full-screen windows. A managed window in full screen leaves the model as it would for a Space
// of its own, keeping its place on its workspace, however it came to be in full screen: asked
// while managed, found so at start, or mapped so. While this process stands in for the window
// server, it covers its own display while its workspace shows and is parked with it otherwise,
// and the one holding the keyboard is the window you are in, so that no window behind it is
// acted on.
#include "app/client/logging.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/focus.hpp"
#include "app/daemon/place.hpp"
#include "app/daemon/windows.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// The window's display and workspace while that workspace shows.
std::optional<Place> shown_place(const Model& model, const WindowRecord& record) {
    // `away` and `home` are dereferenced unchecked, so callers test in_full_screen first.
    const auto place = full_screen_place(model, *record.away->home);
    if (!place || model.monitors.at(place->monitor).active != place->workspace) return std::nullopt;
    return place;
}

} // namespace

// Full screen is inferred from two flags: a minimized window does not count, even when cloaked.
bool full_screen(const WindowFacts& facts) {
    return facts.cloaked && !facts.minimized;
}

// The guard for the rest of the file: code past it dereferences `away`, `home` and `full_screen`
// without further checks.
bool in_full_screen(const WindowRecord& record) {
    return record.away && record.away->home && record.away->full_screen;
}

// Clears the cloak on a copy, so the rules judge the window as they would outside full screen and
// the caller's facts stay unchanged.
Verdict full_screen_aside(const WindowFacts& facts, std::span<const rules::Rule> rules) {
    if (!full_screen(facts)) return rules::classify(facts, rules);
    WindowFacts windowed = facts;
    windowed.cloaked = false;
    return rules::classify(windowed, rules);
}

std::optional<Place> full_screen_place(const Model& model, const Home& home) {
    const std::vector<Monitor>& monitors = model.monitors;
    const auto main =
        std::ranges::find_if(monitors, [](const Monitor& m) { return m.spec.primary; });
    // When the home display is not found, the primary one stands in, or index 0 if none is marked
    // primary.
    const std::size_t monitor = model.monitor_index(home.monitor)
                                    .value_or(main == monitors.end() ? 0 : main - monitors.begin());
    // Also catches an empty display list, where index 0 is already out of range, and keeps the
    // subtraction below from wrapping. Workspace index 5 on a display with three workspaces
    // becomes 2.
    if (monitor >= monitors.size() || monitors[monitor].workspaces.empty()) return std::nullopt;
    return Place{monitor, std::min(home.workspace, monitors[monitor].workspaces.size() - 1)};
}

void Windows::hold_full_screen(WindowId id, Home home, bool floating) {
    log()->debug("window {} is in full screen; keeping its place on workspace {}", id,
                 home.workspace + 1);
    // Replaces any earlier Away record whole, so no covered window or retry count carries over
    // from a previous time in full screen.
    record(id).away = Away{std::move(home), floating, std::nullopt, FullScreen{}};
}

bool Windows::leave_full_screen(WindowRecord& record, const WindowFacts& facts) {
    if (!in_full_screen(record) || full_screen(facts)) return false;
    // Must come before the reset: focus_behind reads the covered window from `full_screen` and
    // does nothing once that is empty.
    const bool refocused = focus_behind(record);
    record.away->full_screen.reset();
    return refocused;
}

// Answers only while the model has no focused window, the state enter_full_screen leaves behind,
// and considers only windows showing on the focused display.
std::optional<WindowId> Windows::full_screen_focus() const {
    const Model& model = parts_.model;
    if (!parts_.platform.serves_windows() || model.focused_window() ||
        model.focused >= model.monitors.size())
        return std::nullopt;
    std::optional<WindowId> found;
    uint64_t latest = 0;
    for (const auto& [id, record] : table_) {
        if (!in_full_screen(record)) continue;
        const auto place = shown_place(model, record);
        if (!place || place->monitor != model.focused) continue;
        // Of two, the one focused last.
        const uint64_t order = record.focus_order.value_or(0);
        // A window never focused counts as 0 and can still be found first. Orders of none, 7 and 3
        // give the window with 7; on a tie the one met first stays.
        if (found && order <= latest) continue;
        found = id;
        latest = order;
    }
    return found;
}

// Moves the model's focus to the window's display and empties its workspace's focus. True means
// the model changed, so a repeat call with nothing new returns false.
bool Windows::enter_full_screen(WindowId id) {
    if (!parts_.platform.serves_windows() || parts_.focus.asked() != id) return false;
    WindowRecord* record = find(id);
    if (!record || !in_full_screen(*record)) return false;
    Model& model = parts_.model;
    const auto place = shown_place(model, *record);
    if (!place) return false;
    Workspace& workspace = model.monitors.at(place->monitor).workspaces.at(place->workspace);
    const bool changed = workspace.focused || model.focused != place->monitor;
    // The covered window is written only when there is a focus to take, so entering again does not
    // erase the one remembered.
    if (workspace.focused)
        record->away->full_screen->covered = std::exchange(workspace.focused, std::nullopt);
    model.focused = place->monitor;
    return changed;
}

bool Windows::focus_behind(const WindowRecord& record) {
    if (!in_full_screen(record)) return false;
    Model& model = parts_.model;
    const auto place = full_screen_place(model, *record.away->home);
    if (!place) return false;
    Workspace& workspace = model.monitors.at(place->monitor).workspaces.at(place->workspace);
    // A focus set in the meantime wins over the remembered one.
    if (workspace.focused) return false;
    const std::vector<WindowId> ids = workspace.ids();
    if (ids.empty()) return false;
    const std::optional<WindowId>& covered = record.away->full_screen->covered;
    // The covered window may have closed or moved to another workspace; then the first window on
    // this one takes the focus.
    workspace.set_focus(covered && workspace.contains(*covered) ? *covered : ids.front());
    return true;
}

void Placer::keep_full_screen(WindowId id, Rect frame) {
    if (!parts_.platform.serves_windows()) return;
    WindowRecord* record = parts_.windows.find(id);
    // A window still on its way back from parking is not judged, as its reports may show frames
    // from before it arrives.
    if (!record || !in_full_screen(*record) || record->unparking) return;
    const auto place = full_screen_place(parts_.model, *record->away->home);
    if (!place) return;
    const Monitor& display = parts_.model.monitors.at(place->monitor);
    const bool parked = record->away->parked.has_value();
    // The placement has yet to park or show it, and sends what that needs.
    if (parked == (display.active == place->workspace)) return;
    const Rect& area = display.spec.rect;
    // Parked, only the corner counts, and the spot depends on the reported width; shown, the whole
    // frame must equal the display exactly.
    if (parked ? Point{frame.x, frame.y} == park_spot_on(area, frame.w) : frame == area) return;
    FullScreen& full = *record->away->full_screen;
    // No time span is checked here: after three corrections the window is left where it is until
    // the record is cleared, as place_full_screen does when it shows the window and
    // refit_full_screen does when displays change.
    if (!take_retry(full.retry, parts_.platform.now())) return;
    if (parked) {
        log()->debug("full-screen window {} left its parking spot for {}; parking it again", id,
                     debug_text(frame));
        repark(id);
        return;
    }
    log()->debug("full-screen window {} took {}; covering its display again", id,
                 debug_text(frame));
    full.covers = area;
    send(ax::Request{ax::Request::SetFrame{id, area}});
}

// Works in two passes: the first only reads the table and collects what differs, the second
// changes records and issues requests.
void Placer::place_full_screen() {
    if (!parts_.platform.serves_windows()) return;
    const Model& model = parts_.model;
    struct Change {
        WindowId id;
        Rect display;
        bool shown;
    };
    std::vector<Change> changes;
    for (const auto& [id, window] : parts_.windows) {
        if (!in_full_screen(window) || !window.known) continue;
        const auto place = full_screen_place(model, *window.away->home);
        if (!place) continue;
        const Monitor& display = model.monitors.at(place->monitor);
        const bool shown = display.active == place->workspace;
        const Away& away = *window.away;
        // The rect last requested is preferred over the reported frame, so a request still under
        // way is not sent again on the next pass.
        const Rect covers = away.full_screen->covers.value_or(window.known->frame);
        if (shown ? !away.parked && covers == display.spec.rect : away.parked.has_value()) continue;
        changes.push_back({id, display.spec.rect, shown});
    }
    for (const auto& [id, display, shown] : changes) {
        WindowRecord& record = parts_.windows.record(id);
        Away& away = *record.away;
        FullScreen& full = *away.full_screen;
        if (!shown) {
            log()->debug("full-screen window {} leaves with its workspace", id);
            // Whatever frame it had, it comes back over its display.
            away.parked = display;
            full.covers.reset();
            const Point spot = park_spot_on(display, record.known->frame.w);
            // Parking moves are queued in `parking_`, while windows being shown are sent their
            // frame at once.
            parking_.push_back(ax::Request{ax::Request::Move{id, spot.x, spot.y}});
            continue;
        }
        if (away.parked) {
            log()->debug("full-screen window {} comes back with its workspace", id);
            away.parked.reset();
            // Makes keep_full_screen ignore this window's frame reports while it is set.
            record.unparking = display;
        }
        // Recorded with the request, so the next pass finds the display covered and sends nothing.
        // The cleared retry gives the window three fresh corrections.
        full.covers = display;
        full.retry.reset();
        send(ax::Request{ax::Request::SetFrame{id, display}});
    }
}

// Only parked windows are moved here. A shown one is caught by place_full_screen, where its
// covered rect no longer matches a display that changed.
void Placer::refit_full_screen() {
    std::vector<WindowId> parked_windows;
    parts_.windows.edit_all([&](WindowId id, WindowRecord& r) {
        if (!in_full_screen(r)) return;
        r.away->full_screen->retry.reset();
        if (!r.away->parked) return;
        // Parked, it comes back over its display as it is now.
        if (const auto place = full_screen_place(parts_.model, *r.away->home))
            r.away->parked = parts_.model.monitors.at(place->monitor).spec.rect;
        parked_windows.push_back(id);
    });
    // Reparking waits until edit_all has finished, so it does not run in the middle of the walk
    // over the records.
    for (const WindowId id : parked_windows)
        repark(id);
}

} // namespace pallwick::mac::daemon
