/*
 * Answers each fired timer with a handler that returns whether a placement must follow. The
 * repeating tick first drops windows the records or the model can't account for, then compares the
 * last reported frames, displays, focus and configuration with what the daemon holds. Most steps
 * don't move windows: they clear a placement's `applied` or change the model, and the placement
 * that follows does the rest. One-shot handlers finish what an event began, often by taking back a
 * flag it left on the window's record.
 */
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
#include <utility>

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

// The count goes up first, so ticks 5, 10, 15 send the `true` refresh. Such a tick uses up no
// `app_refreshes`: with 2 left before tick 5, ticks 6 and 7 send the `false` ones.
void refresh(AxLink& ax, TickCounters& counters) {
    ++counters.ticks;
    if (counters.ticks % rescan_every == 0) {
        ax.send(ax::Request{ax::Request::Refresh{true}});
    } else if (counters.app_refreshes > 0) {
        --counters.app_refreshes;
        ax.send(ax::Request{ax::Request::Refresh{false}});
    }
}

bool drop_unknown(Windows& windows, const Model& model) {
    bool changed = false;
    for (const WindowId id : model.window_ids()) {
        if (windows.known(id)) continue;
        log()->debug("window {} is no longer known; dropping it", id);
        // `forget` stands first so that it still runs once `changed` is true.
        changed = windows.forget(id) || changed;
    }
    return changed;
}

bool drop_duplicated(Windows& windows, Model& model) {
    const std::vector<WindowId> dropped = drop_duplicates(model);
    for (const WindowId id : dropped) {
        log()->warn("window {} was on two workspaces; dropping it to place it again", id);
        // This takes the id out of the place `drop_duplicates` kept, too. The record's `known`
        // stays, so a later description or focus report can manage the window afresh.
        windows.forget(id);
    }
    return !dropped.empty();
}

// Without `away`, an id that comes back is managed as a new window. A `layout_home` is left alone
// here, as it waits for its window until the restore timer.
void prune_tables(Windows& windows) {
    windows.edit_all([](WindowId, WindowRecord& r) {
        if (r.known) return;
        r.away.reset();
        r.unmanaged_logged = false;
    });
}

// Only time is measured, not whether the application answers: a pid reported at 10 s is let go by
// the first tick from 18 s on. Another busy report overwrites the time and starts the wait again.
bool recover_answering(Windows& windows, const Placer& placer, AxLink& ax, Platform& platform) {
    const Instant now = platform.now();
    std::vector<uint32_t> recovered;
    for (const auto& [pid, busy_since] : windows.not_answering)
        if (now - busy_since.second >= busy_grace) recovered.push_back(pid);
    // The pids were gathered beforehand because erasing one inside the loop over `not_answering`
    // would invalidate its iterator.
    for (const uint32_t pid : recovered) {
        windows.not_answering.erase(pid);
        windows.edit_all([&](WindowId id, WindowRecord& r) {
            if (!r.known || r.known->pid != pid) return;
            Placement& placement = r.placement;
            placement.retry.reset();
            if (placement.is(Applied::Kind::Tiled)) {
                // Without `applied` the tile counts as not yet asked for, so the placement that
                // follows sends it again. Parked windows are moved directly instead.
                placement.applied.reset();
            } else if (placement.is(Applied::Kind::Parked)) {
                if (const auto spot = placer.park_spot(id, r.known->frame.w))
                    ax.send(ax::Request{ax::Request::Move{id, spot->x, spot->y}});
            }
            if (r.unparking) ax.send(ax::Request{ax::Request::SetFrame{id, *r.unparking}});
        });
    }
    return !recovered.empty();
}

// While `power_off_at` is set, `correct_drift` does nothing; clearing it after the grace lets
// tiles be corrected again.
bool resume_after_power_off(Windows& windows, Session& session, Platform& platform) {
    if (!session.power_off_at || platform.now() - *session.power_off_at < power_off_grace)
        return false;
    log()->info("the session didn't end; tiling again");
    session.power_off_at.reset();
    windows.edit_all([](WindowId, WindowRecord& r) {
        r.unparking.reset();
        r.placement.settled.reset();
    });
    return true;
}

// Works on the last reported frames and places the strays itself, so the tick needs no placement
// for them. Ids are collected first, and records are changed only after the walk over the table.
void repark_strays(Windows& windows, Placer& placer, Platform& platform) {
    const std::vector<Rect> frames = placer.display_frames();
    std::vector<WindowId> strays;
    for (const auto& [id, window] : windows) {
        const Placement& placement = window.placement;
        if (!placement.is(Applied::Kind::Parked) || !window.known) continue;
        if (park::is_parked(window.known->frame, frames)) continue;
        if (windows.not_answering.contains(window.known->pid)) continue;
        // A window that used up its tries is left where it is, which also keeps the message below
        // from coming back every tick.
        if (placement.retry && placement.retry->count >= max_replacements) continue;
        strays.push_back(id);
    }
    for (const WindowId id : strays) {
        log()->debug("parking {} again", id);
        if (take_retry(windows.record(id).placement.retry, platform.now())) placer.repark(id);
    }
}

bool off_tile(const Daemon& d, WindowId id, const WindowRecord& window, Rect tile) {
    if (d.drag.window() == id || !window.known) return false;
    const Rect frame = window.known->frame;
    if (near_equal(frame, tile)) return false;
    // An application may refuse the size of its tile. If it took 640 points of an 800 wide tile,
    // `settled` holds that frame and the window counts as in place; otherwise it would be placed
    // again and again.
    if (window.placement.settled && near_equal(frame, *window.placement.settled)) return false;
    return !d.windows.not_answering.contains(window.known->pid);
}

// A window must be off its tile on two checks in a row. The first only sets `drifted`; the second
// finds it set and, if a retry is granted, clears `applied`. A window back in place in between
// starts over.
bool correct_drift(Daemon& d) {
    if (d.model.paused || d.session.power_off_at) return false;
    std::unordered_set<WindowId> now_off;
    bool drifting = false;
    for (const auto& [id, window] : d.windows) {
        const Placement& placement = window.placement;
        // Flags from an earlier check must be noticed even when no window is off now, or they
        // would stay set and the next drift would count as the second.
        drifting = drifting || placement.drifted;
        if (placement.is(Applied::Kind::Tiled) && off_tile(d, id, window, placement.applied->rect))
            now_off.insert(id);
    }
    // Asking the system for the button costs a round trip; with nothing drifting, it says nothing.
    if (now_off.empty() && !drifting) return false;
    // Leaves the flags as they are, so the count of checks goes on after the button is released.
    if (d.platform.left_button_down()) return false;

    bool place = false;
    d.windows.edit_all([&](WindowId id, WindowRecord& r) {
        Placement& placement = r.placement;
        const bool before = std::exchange(placement.drifted, now_off.contains(id));
        if (!placement.drifted || !before || !take_retry(placement.retry, d.platform.now())) return;
        log()->debug("window {} drifted from its tile; placing it again", id);
        placement.applied.reset();
        place = true;
    });
    return place;
}

void compare_displays(Daemon& d) {
    TickCounters& counters = d.session.counters;
    // A re-read is already due; starting the timer again would replace it and its interval.
    if (counters.screen_retries > 0) return;
    const std::vector<MonitorSpec> reading = d.platform.enumerate(&d.config.bar);
    // An empty reading is no reason to act: the displays last read stay in force.
    if (reading.empty()) return;
    const std::vector<MonitorSpec>& last = d.placer.monitors;
    // Without displays in the model, displays that come back count as a change even when they
    // match the last reading.
    const bool changed = d.model.monitors.empty() || reading.size() != last.size() ||
                         !monitors::same_monitors(reading, last);
    if (!changed) return;
    // One re-read is enough: `reread_displays` counts 1 down to 0 and starts no further timer.
    counters.screen_retries = 1;
    d.platform.start_timer(timer_id::screens, screens_first_ms, false);
}

bool follow_reported_focus(Daemon& d) {
    const auto settled = d.focus.settle(d.platform.now());
    if (!settled) return false;
    const std::optional<WindowId> seen = settled->window;
    const bool place = settled->changed;
    if (!seen) return place;
    const WindowRecord* record = d.windows.find(*seen);
    if (!record || !record->placement.is(Applied::Kind::Parked))
        return d.model.focus_window(*seen) || place;
    // The keyboard stayed on a hidden window the manager asked away from: the model keeps its
    // focus and asks for it again.
    if (settled->changed) d.focus.ask_again();
    return place;
}

bool reload_when_changed(Daemon& d) {
    const auto stamp = paths::config_stamp();
    // Any difference counts, not only a later stamp.
    if (stamp == d.session.config_stamp) return false;
    d.reload(); // records the new stamp, also when the file fails to load
    return true;
}

// Each step stands left of `||`, so an earlier true never skips it. Recovery and the end of the
// power-off wait come before the parking and drift checks, which pass over windows held back by
// them. The refresh only sends requests; their answers arrive later as events.
bool tick(Daemon& d) {
    refresh(*d.ax, d.session.counters);
    bool place = drop_unknown(d.windows, d.model);
    place = drop_duplicated(d.windows, d.model) || place;
    prune_tables(d.windows);
    place = recover_answering(d.windows, d.placer, *d.ax, d.platform) || place;
    place = resume_after_power_off(d.windows, d.session, d.platform) || place;
    repark_strays(d.windows, d.placer, d.platform);
    place = correct_drift(d) || place;
    compare_displays(d);
    d.session.bar_problem = d.session.bar ? d.session.bar->check() : std::nullopt;
    place = follow_reported_focus(d) || place;
    place = reload_when_changed(d) || place;
    d.subscriptions.prune();
    return place;
}

bool reread_displays(Daemon& d) {
    d.platform.cancel_timer(timer_id::screens);
    d.refresh_monitors();
    uint32_t& retries = d.session.counters.screen_retries;
    const uint32_t before = retries;
    // The count is unsigned, so 0 must not be decremented. From 3, this run leaves 2 and the next
    // follows in 1.5 s; the run that finds 1 is the last.
    retries = before > 0 ? before - 1 : 0;
    if (before > 1) d.platform.start_timer(timer_id::screens, screens_again_ms, false);
    return true;
}

// `manage` starts this timer anew for each window, so a burst of new windows shares one run.
// Clearing `applied` has their tiles asked for again even if unchanged.
bool place_new_windows_again(Daemon& d) {
    d.platform.cancel_timer(timer_id::new_windows);
    d.windows.edit_all([](WindowId, WindowRecord& r) {
        Placement& placement = r.placement;
        if (!std::exchange(placement.settling, false)) return;
        if (placement.is(Applied::Kind::Tiled)) placement.applied.reset();
    });
    return true;
}

// Started when the focus lands on a parked window. Either verdict needs a placement; only `follow`
// moves the model's focus.
bool decide_parked_focus(Daemon& d) {
    d.platform.cancel_timer(timer_id::parked_focus);
    const auto verdict = d.focus.decide_parked(d.model, d.platform.now());
    if (!verdict) return false;
    if (verdict->follow) d.model.focus_window(verdict->window);
    return true;
}

// `manage` takes a home out when it uses it, so those left belong to windows that never claimed
// theirs. From here on such windows are placed like new ones.
bool forget_unclaimed_homes(Daemon& d) {
    d.platform.cancel_timer(timer_id::restore);
    d.windows.edit_all([](WindowId, WindowRecord& r) { r.layout_home.reset(); });
    return false;
}

bool poll_shortcut_panel(Daemon& d) {
    d.shortcut_panel.poll();
    return false;
}

bool verify_frames(Daemon& d) {
    d.platform.cancel_timer(timer_id::verify);
    d.windows.edit_all([&](WindowId id, WindowRecord& r) {
        Placement& placement = r.placement;
        // The exchange comes first so that the flag is cleared for windows no longer tiled as
        // well. The tile travels with the request, and `on_verified` ignores the answer if the
        // tile has changed since.
        if (std::exchange(placement.verify, false) && placement.is(Applied::Kind::Tiled))
            d.ax->send(ax::Request{ax::Request::Verify{id, placement.applied->rect}});
    });
    return false;
}

struct TimerRow {
    std::uintptr_t id;
    bool (*handle)(Daemon&);
};

// Ids must be unique, as the lookup takes the first match.
constexpr TimerRow timer_table[] = {
    {timer_id::tick, tick},
    {timer_id::screens, reread_displays},
    {timer_id::new_windows, place_new_windows_again},
    {timer_id::parked_focus, decide_parked_focus},
    {timer_id::restore, forget_unclaimed_homes},
    {timer_id::drag,
     [](Daemon& d) {
         const auto release = d.drag.poll();
         return release && d.windows.on_release(*release);
     }},
    {timer_id::shortcuts, poll_shortcut_panel},
    {timer_id::verify, verify_frames},
};

// After removals: the focus stays on the workspace, else goes to its first stack's shown
// window, else its first floating window. One that focuses none, its full-screen window having
// the keyboard, keeps none.
void refocus(Workspace& ws) {
    if (!ws.focused || ws.contains(*ws.focused)) return;
    ws.focused.reset();
    if (!ws.stacks.empty()) {
        const Stack& first = ws.stacks.front();
        if (!first.windows.empty()) ws.focused = first.windows.at(first.active_index());
    } else if (!ws.floating.empty()) {
        ws.focused = ws.floating.front();
    }
}

} // namespace

// An id without a row does nothing and answers false.
bool on_timer_event(Daemon& d, std::uintptr_t id) {
    const auto row = std::ranges::find(timer_table, id, &TimerRow::id);
    return row != std::end(timer_table) && row->handle(d);
}

// A window found in three places is returned twice.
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
            // Must precede `refocus`: with an empty stack in front it would pick no window and not
            // try the floating ones.
            std::erase_if(ws.stacks, [](const Stack& s) { return s.windows.empty(); });
            refocus(ws);
        }
        monitor.ensure_workspace();
    }
    for (const WindowId id : dropped)
        if (!model.manages(id)) model.remove(id);
    // With 2 monitors a `focused` of 2 becomes 1. Without monitors it is 0, since `size() - 1`
    // would wrap around.
    model.focused = std::min(model.focused, model.monitors.empty() ? 0 : model.monitors.size() - 1);
    return dropped;
}

} // namespace pallwick::mac::daemon
