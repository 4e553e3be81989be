// Full-screen windows. One leaves the model as it would for a Space of its own, keeping its
// place on its workspace. While this process stands in for the window server, the one holding
// the keyboard is the window you are in, so that no window behind it is acted on; it leaves
// with its workspace, parked as that workspace's windows are, and comes back with it.
#include "app/client/logging.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/focus.hpp"
#include "app/daemon/place.hpp"
#include "app/daemon/windows.hpp"
#include "core/json.hpp"

#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// The display showing the home's workspace; none when it shows another or is not connected.
std::optional<std::size_t> showing(const Model& model, const Home& home) {
    const auto index = model.monitor_index(home.monitor);
    if (!index || model.monitors.at(*index).active != home.workspace) return std::nullopt;
    return index;
}

Workspace* workspace_of(Model& model, const Home& home) {
    const auto index = model.monitor_index(home.monitor);
    if (!index) return nullptr;
    auto& workspaces = model.monitors.at(*index).workspaces;
    return home.workspace < workspaces.size() ? &workspaces[home.workspace] : nullptr;
}

} // namespace

bool in_full_screen(const WindowRecord& record) {
    return record.away && record.away->home && record.known && record.known->facts.cloaked &&
           !record.known->facts.minimized;
}

std::optional<WindowId> Windows::full_screen_focus() const {
    const Model& model = parts_.model;
    if (!parts_.platform.serves_windows() || model.focused_window() ||
        model.focused >= model.monitors.size())
        return std::nullopt;
    const Monitor& display = model.monitors[model.focused];
    std::optional<WindowId> found;
    uint64_t latest = 0;
    for (const auto& [id, record] : table_) {
        if (!in_full_screen(record)) continue;
        const Home& home = *record.away->home;
        if (home.monitor != display.spec.key || home.workspace != display.active) continue;
        // Of two, the one focused last.
        const uint64_t order = record.focus_order.value_or(0);
        if (found && order <= latest) continue;
        found = id;
        latest = order;
    }
    return found;
}

bool Windows::enter_full_screen(WindowId id) {
    if (!parts_.platform.serves_windows() || parts_.focus.asked() != id) return false;
    WindowRecord* record = find(id);
    if (!record || !in_full_screen(*record)) return false;
    Model& model = parts_.model;
    const auto display = showing(model, *record->away->home);
    if (!display) return false;
    Workspace& workspace = model.monitors.at(*display).workspaces.at(record->away->home->workspace);
    const bool changed = workspace.focused || model.focused != *display;
    if (workspace.focused) record->covered = std::exchange(workspace.focused, std::nullopt);
    model.focused = *display;
    return changed;
}

bool Windows::focus_behind(const WindowRecord& record) {
    if (!record.away || !record.away->home) return false;
    Workspace* workspace = workspace_of(parts_.model, *record.away->home);
    if (!workspace || workspace->focused) return false;
    const std::vector<WindowId> ids = workspace->ids();
    if (ids.empty()) return false;
    const std::optional<WindowId>& covered = record.covered;
    workspace->set_focus(covered && workspace->contains(*covered) ? *covered : ids.front());
    return true;
}

void Placer::keep_covering(WindowId id, Rect frame) {
    if (!parts_.platform.serves_windows()) return;
    WindowRecord* record = parts_.windows.find(id);
    if (!record || !in_full_screen(*record) || record->away->parked || record->unparking) return;
    const auto index = parts_.model.monitor_index(record->away->home->monitor);
    if (!index) return;
    const Rect display = parts_.model.monitors.at(*index).spec.rect;
    if (frame.w == display.w && frame.h == display.h) return;
    if (!take_retry(record->placement, parts_.platform.now())) return;
    log()->debug("full-screen window {} took {}; covering its display again", id,
                 debug_text(frame));
    send(ax::Request{ax::Request::SetFrame{id, display}});
}

void Placer::place_full_screen() {
    if (!parts_.platform.serves_windows()) return;
    const Model& model = parts_.model;
    std::vector<std::pair<WindowId, Point>> leaving;
    std::vector<std::pair<WindowId, Rect>> returning;
    for (const auto& [id, window] : parts_.windows) {
        if (!in_full_screen(window)) continue;
        const Home& home = *window.away->home;
        const auto index = model.monitor_index(home.monitor);
        if (!index) continue; // its display is gone: it stays wherever it is
        const Monitor& display = model.monitors.at(*index);
        const bool shown = display.active == home.workspace;
        const std::optional<Rect>& parked_from = window.away->parked;
        if (shown && parked_from)
            returning.emplace_back(id, *parked_from);
        else if (!shown && !parked_from)
            leaving.emplace_back(id, park_spot_on(display.spec.rect, window.known->frame.w));
    }
    for (const auto& [id, spot] : leaving) {
        log()->debug("full-screen window {} leaves with its workspace", id);
        WindowRecord& record = parts_.windows.record(id);
        record.away->parked = record.known->frame;
        parking_.push_back(ax::Request{ax::Request::Move{id, spot.x, spot.y}});
    }
    for (const auto& [id, frame] : returning) {
        // Its size is the display's still: only its place comes back.
        WindowRecord& record = parts_.windows.record(id);
        record.away->parked.reset();
        record.unparking = frame;
        send(ax::Request{ax::Request::Move{id, frame.x, frame.y}});
    }
}

} // namespace pallwick::mac::daemon
