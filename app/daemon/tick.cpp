#include "app/daemon/tick.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/timers.hpp"
#include "app/services/monitors.hpp"
#include "core/park.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace pallwick::mac::daemon {

namespace {

using namespace std::chrono_literals;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

constexpr uint64_t rescan_every = 5;
constexpr auto busy_grace = 8s;
constexpr auto power_off_grace = 45s;
constexpr uint32_t screens_again_ms = 1500;

bool is_tile(const Daemon& d, WindowId id) {
    const auto entry = d.applied.find(id);
    return entry != d.applied.end() && entry->second.kind == Applied::Kind::Tiled;
}

bool is_parked_entry(const Daemon& d, WindowId id) {
    const auto entry = d.applied.find(id);
    return entry != d.applied.end() && entry->second.kind == Applied::Kind::Parked;
}

// A correction shared by re-parking, drift and frame reports; false once three were made.
bool take_retry(Daemon& d, WindowId id) {
    const Instant now = d.platform.now();
    Retry& retry = d.retries.try_emplace(id, Retry{0, now}).first->second;
    if (retry.count >= max_replacements) return false;
    ++retry.count;
    retry.at = now;
    return true;
}

void refresh(Daemon& d) {
    ++d.counters.ticks;
    if (d.counters.ticks % rescan_every == 0) {
        d.ax->send(ax::Request{ax::Request::Refresh{true}});
    } else if (d.counters.app_refreshes > 0) {
        --d.counters.app_refreshes;
        d.ax->send(ax::Request{ax::Request::Refresh{false}});
    }
}

bool drop_unknown(Daemon& d) {
    bool changed = false;
    for (const WindowId id : d.model.window_ids()) {
        if (d.known.contains(id)) continue;
        log()->debug("window {} is no longer known; dropping it", id);
        changed = d.forget(id) || changed;
    }
    return changed;
}

bool drop_duplicated(Daemon& d) {
    const std::vector<WindowId> dropped = drop_duplicates(d.model);
    for (const WindowId id : dropped) {
        log()->warn("window {} was on two workspaces; dropping it to place it again", id);
        d.forget(id);
    }
    return !dropped.empty();
}

void prune_tables(Daemon& d) {
    d.away.erase_if([&](const auto& entry) { return !d.known.contains(entry.first); });
    d.unmanaged_logged.erase_if([&](WindowId id) { return !d.known.contains(id); });
}

bool recover_answering(Daemon& d) {
    const Instant now = d.platform.now();
    std::vector<uint32_t> recovered;
    for (const auto& [pid, busy_since] : d.not_answering)
        if (now - busy_since.second >= busy_grace) recovered.push_back(pid);
    for (const uint32_t pid : recovered) {
        d.not_answering.erase(pid);
        for (const auto& [id, description] : d.known) {
            if (description.pid != pid) continue;
            d.retries.erase(id);
            if (const auto entry = d.applied.find(id); entry != d.applied.end()) {
                if (entry->second.kind == Applied::Kind::Tiled) {
                    d.applied.erase(entry);
                } else if (entry->second.kind == Applied::Kind::Parked) {
                    if (const auto spot = d.park_spot(id, description.frame.w))
                        d.ax->send(ax::Request{ax::Request::Move{id, spot->x, spot->y}});
                }
            }
            if (const auto back = d.unparking.find(id); back != d.unparking.end())
                d.ax->send(ax::Request{ax::Request::SetFrame{id, back->second}});
        }
    }
    return !recovered.empty();
}

bool resume_after_power_off(Daemon& d) {
    if (!d.power_off_at || d.platform.now() - *d.power_off_at < power_off_grace) return false;
    log()->info("the session didn't end; tiling again");
    d.power_off_at.reset();
    d.unparking.clear();
    d.settled.clear();
    return true;
}

void repark_strays(Daemon& d) {
    const std::vector<Rect> frames = d.display_frames();
    std::vector<WindowId> strays;
    for (const auto& [id, entry] : d.applied) {
        if (entry.kind != Applied::Kind::Parked) continue;
        const auto description = d.known.find(id);
        if (description == d.known.end()) continue;
        if (park::is_parked(description->second.frame, frames)) continue;
        if (d.not_answering.contains(description->second.pid)) continue;
        if (const auto retry = d.retries.find(id);
            retry != d.retries.end() && retry->second.count >= max_replacements)
            continue;
        strays.push_back(id);
    }
    for (const WindowId id : strays) {
        log()->debug("parking {} again", id);
        if (take_retry(d, id)) d.repark(id);
    }
}

bool off_tile(const Daemon& d, WindowId id, Rect tile) {
    if (d.drag.window() == id) return false;
    const auto description = d.known.find(id);
    if (description == d.known.end()) return false;
    const Rect frame = description->second.frame;
    if (near_equal(frame, tile)) return false;
    if (const auto real = d.settled.find(id);
        real != d.settled.end() && near_equal(frame, real->second))
        return false;
    return !d.not_answering.contains(description->second.pid);
}

bool correct_drift(Daemon& d) {
    if (d.model.paused || d.power_off_at) return false;
    std::unordered_set<WindowId> now_off;
    for (const auto& [id, entry] : d.applied)
        if (entry.kind == Applied::Kind::Tiled && off_tile(d, id, entry.rect)) now_off.insert(id);
    // Asking the system for the button costs a round trip; with nothing drifting, it says nothing.
    if (now_off.empty() && d.drifted.empty()) return false;
    if (d.platform.left_button_down()) return false;
    const auto before = d.drifted.copy();
    d.drifted = now_off;

    bool place = false;
    for (const WindowId id : now_off) {
        if (!before.contains(id) || !take_retry(d, id)) continue;
        log()->debug("window {} drifted from its tile; placing it again", id);
        d.applied.erase(id);
        place = true;
    }
    return place;
}

void compare_displays(Daemon& d) {
    if (d.counters.screen_retries > 0) return;
    const std::vector<MonitorSpec> reading = d.platform.enumerate(&d.config.bar);
    if (reading.empty()) return;
    // Without displays in the model, displays that come back count as a change even when they
    // match the last reading.
    const bool changed = d.model.monitors.empty() || reading.size() != d.monitors.size() ||
                         !monitors::same_monitors(reading, d.monitors);
    if (!changed) return;
    d.counters.screen_retries = 1;
    d.platform.start_timer(timer_id::screens, screens_first_ms, false);
}

bool follow_reported_focus(Daemon& d) {
    const auto settled = d.focus.settle(d.platform.now());
    if (!settled) return false;
    const std::optional<WindowId> seen = settled->window;
    const bool place = settled->changed;
    if (!seen) return place;
    if (!is_parked_entry(d, *seen)) return d.model.focus_window(*seen) || place;
    // The keyboard stayed on a hidden window the manager asked away from: the model keeps its
    // focus and asks for it again.
    if (settled->changed) d.focus.ask_again();
    return place;
}

bool reload_when_changed(Daemon& d) {
    const auto stamp = paths::config_stamp();
    if (stamp == d.config_stamp) return false;
    d.reload(); // records the new stamp, also when the file fails to load
    return true;
}

bool tick(Daemon& d) {
    refresh(d);
    bool place = drop_unknown(d);
    place = drop_duplicated(d) || place;
    prune_tables(d);
    place = recover_answering(d) || place;
    place = resume_after_power_off(d) || place;
    repark_strays(d);
    place = correct_drift(d) || place;
    compare_displays(d);
    d.bar_problem = d.bar ? d.bar->check() : std::nullopt;
    place = follow_reported_focus(d) || place;
    place = reload_when_changed(d) || place;
    d.subscriptions.prune();
    return place;
}

bool reread_displays(Daemon& d) {
    d.platform.cancel_timer(timer_id::screens);
    d.refresh_monitors();
    const uint32_t before = d.counters.screen_retries;
    d.counters.screen_retries = before > 0 ? before - 1 : 0;
    if (before > 1) d.platform.start_timer(timer_id::screens, screens_again_ms, false);
    return true;
}

bool place_new_windows_again(Daemon& d) {
    d.platform.cancel_timer(timer_id::new_windows);
    for (const WindowId id : d.new_windows.take())
        if (is_tile(d, id)) d.applied.erase(id);
    return true;
}

bool decide_parked_focus(Daemon& d) {
    d.platform.cancel_timer(timer_id::parked_focus);
    const auto verdict = d.focus.decide_parked(d.model, d.platform.now());
    if (!verdict) return false;
    if (verdict->follow) d.model.focus_window(verdict->window);
    return true;
}

bool forget_unclaimed_homes(Daemon& d) {
    d.platform.cancel_timer(timer_id::restore);
    d.layout_homes.clear();
    return false;
}

bool poll_shortcut_panel(Daemon& d) {
    d.shortcut_panel.poll();
    return false;
}

bool verify_frames(Daemon& d) {
    d.platform.cancel_timer(timer_id::verify);
    for (const WindowId id : d.verify_queue.take())
        if (const auto entry = d.applied.find(id);
            entry != d.applied.end() && entry->second.kind == Applied::Kind::Tiled)
            d.ax->send(ax::Request{ax::Request::Verify{id, entry->second.rect}});
    return false;
}

struct TimerRow {
    std::uintptr_t id;
    bool (*handle)(Daemon&);
};

constexpr TimerRow timer_table[] = {
    {timer_id::tick, tick},
    {timer_id::screens, reread_displays},
    {timer_id::new_windows, place_new_windows_again},
    {timer_id::parked_focus, decide_parked_focus},
    {timer_id::restore, forget_unclaimed_homes},
    {timer_id::drag,
     [](Daemon& d) {
         const auto release = d.drag.poll();
         return release && d.on_release(*release);
     }},
    {timer_id::shortcuts, poll_shortcut_panel},
    {timer_id::verify, verify_frames},
};

// After removals: the focus stays on the workspace, else goes to its first stack's shown
// window, else its first floating window.
void refocus(Workspace& ws) {
    if (ws.focused && ws.contains(*ws.focused)) return;
    ws.focused.reset();
    if (!ws.stacks.empty()) {
        const Stack& first = ws.stacks.front();
        if (!first.windows.empty()) ws.focused = first.windows.at(first.active_index());
    } else if (!ws.floating.empty()) {
        ws.focused = ws.floating.front();
    }
}

} // namespace

bool on_timer_event(Daemon& d, std::uintptr_t id) {
    const auto row = std::ranges::find(timer_table, id, &TimerRow::id);
    return row != std::end(timer_table) && row->handle(d);
}

std::vector<WindowId> drop_duplicates(Model& model) {
    std::unordered_set<WindowId> seen;
    std::vector<WindowId> dropped;
    for (Monitor& monitor : model.monitors) {
        for (Workspace& ws : monitor.workspaces) {
            for (const WindowId id : ws.ids()) {
                if (seen.insert(id).second) continue;
                ws.remove(id);
                dropped.push_back(id);
            }
            std::erase_if(ws.stacks, [](const Stack& s) { return s.windows.empty(); });
            refocus(ws);
        }
        monitor.ensure_workspace();
    }
    for (const WindowId id : dropped) {
        if (model.manages(id)) continue;
        model.meta.erase(id);
        model.settle(id);
    }
    model.focused = std::min(model.focused, model.monitors.empty() ? 0 : model.monitors.size() - 1);
    return dropped;
}

} // namespace pallwick::mac::daemon
