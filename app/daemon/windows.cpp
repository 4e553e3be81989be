// Accessibility events: managing, following and forgetting windows. Each event answers whether
// the screen must be placed again; the batch places once for all of them.
#include "app/client/logging.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/drag.hpp"
#include "app/daemon/timers.hpp"
#include "core/json.hpp"
#include "core/overloaded.hpp"
#include "core/park.hpp"

#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

namespace {

constexpr uint32_t new_window_settle_ms = 150;
constexpr uint32_t parked_focus_ms = 150;
constexpr uint32_t verify_ms = 200;
constexpr int64_t settle_tolerance = 2;    // points a tile may land off its asked place
constexpr uint32_t max_min_size_notes = 4; // an application that keeps growing its tile

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

bool within(int64_t a, int64_t b, int64_t tolerance) {
    return (a > b ? a - b : b - a) <= tolerance;
}

// States a window passes through, as against reasons that last (logged once).
bool passing(std::string_view reason) {
    return reason == rules::reason::minimized || reason == rules::reason::cloaked ||
           reason == rules::reason::not_visible;
}

bool at_parking_spot(const Daemon& d, Rect frame) {
    return park::is_parked(frame, d.display_frames());
}

bool on_described(Daemon& d, const ax::Event::Described& e) {
    bool out_of_sight = false;
    if (d.model.manages(e.id)) {
        const Verdict verdict = rules::classify(e.facts, d.config.rules);
        out_of_sight = verdict.kind == Verdict::Kind::ignore && passing(verdict.reason);
    }
    const auto before = d.known.find(e.id);
    const bool was_minimized = before != d.known.end() && before->second.facts.minimized;
    d.known.insert_or_assign(e.id, Known{e.facts, e.frame, static_cast<uint32_t>(e.pid)});

    if (out_of_sight) {
        if (const std::optional<Home> home = d.model.home(e.id)) {
            std::optional<Rect> parked;
            if (const auto entry = d.applied.find(e.id);
                entry != d.applied.end() && entry->second.kind == Applied::Kind::Parked)
                parked = entry->second.rect;
            log()->debug("window {} went out of sight; keeping its place on workspace {}", e.id,
                         home->workspace + 1);
            d.away.insert_or_assign(e.id, Away{home, d.model.is_floating(e.id), parked});
        }
        return d.forget(e.id);
    }
    if (d.model.manages(e.id)) {
        const bool retitled = d.model.set_title(e.id, e.facts.title);
        if (was_minimized) {
            d.applied.erase(e.id);
            return true;
        }
        const bool moved = d.on_frame(e.id, e.frame);
        return retitled || moved;
    }
    return d.manage(e.id);
}

bool on_gone(Daemon& d, WindowId id) {
    const bool was_unparking = d.unparking.contains(id);
    d.windows.erase(id);
    d.focus.gone(id);
    const bool changed = d.forget(id);
    if (changed) {
        log()->debug("window {} closed", id);
        d.focus.closed(d.platform.now());
    }
    // A window on its way back leaves the parked store only now, so the store must be saved.
    return changed || was_unparking;
}

bool on_placed(Daemon& d, const ax::Event::Placed& e) {
    if (const auto description = d.known.find(e.id); description != d.known.end())
        description->second.frame = e.actual;
    // A report from a parking corner answers an older move: the window is not back yet.
    const bool was_unparking = !d.off_screen(e.actual) && d.unparking.erase(e.id) > 0;

    const auto entry = d.applied.find(e.id);
    if (entry == d.applied.end() || entry->second.kind == Applied::Kind::Shown)
        return was_unparking;
    if (entry->second.kind == Applied::Kind::Parked) {
        if (!e.requested && !at_parking_spot(d, e.actual))
            log()->debug("window {} stayed in view at {} when parked", e.id, debug_text(e.actual));
        return was_unparking;
    }

    const Rect tile = entry->second.rect;
    if (e.requested && *e.requested != tile) return was_unparking; // answers an older request
    if (!within(e.actual.x, tile.x, settle_tolerance) ||
        !within(e.actual.y, tile.y, settle_tolerance)) {
        log()->debug("window {} is at {}, not at {} where it was put", e.id, debug_text(e.actual),
                     debug_text(tile));
        d.settled.erase(e.id);
        return was_unparking;
    }

    const auto old = d.settled.find(e.id);
    const bool moved = old == d.settled.end() || old->second != e.actual;
    d.settled.insert_or_assign(e.id, e.actual);
    if (!near_equal(e.actual, tile)) {
        log()->debug("window {} took {} instead of {}", e.id, debug_text(e.actual),
                     debug_text(tile));
        const bool larger = int64_t{e.actual.w} > int64_t{tile.w} + settle_tolerance ||
                            int64_t{e.actual.h} > int64_t{tile.h} + settle_tolerance;
        if (larger && !d.maximized.contains(e.id)) {
            d.verify_queue.insert(e.id);
            d.platform.start_timer(timer_id::verify, verify_ms, false);
        }
    }
    return was_unparking || (moved && d.focus.asked() == e.id && d.border_on());
}

bool on_verified(Daemon& d, const ax::Event::Verified& e) {
    if (const auto description = d.known.find(e.id); description != d.known.end())
        description->second.frame = e.actual;
    const auto entry = d.applied.find(e.id);
    if (entry == d.applied.end() || entry->second != Applied::tiled(e.expected) ||
        d.maximized.contains(e.id))
        return false;

    const auto grew = [](int32_t actual, int32_t expected) {
        return int64_t{actual} > int64_t{expected} + settle_tolerance ? actual : 0;
    };
    const int32_t width = grew(e.actual.w, e.expected.w);
    const int32_t height = grew(e.actual.h, e.expected.h);
    if (width == 0 && height == 0) return false;

    uint32_t& notes = d.min_size_tries[e.id];
    if (notes >= max_min_size_notes) return false;
    ++notes;
    if (!d.model.note_min_size(e.id, width, height)) return false;
    log()->debug("window {} goes no smaller than ({}, {}); making room for it", e.id, width,
                 height);
    return true;
}

// The switcher learns from every focus that lands: the window's place in the focus order,
// and one use of its application (the history counts a change of application only).
void note_focus(Daemon& d, WindowId f, const Daemon::SwitcherContext& context) {
    auto window = d.switcher_window(f, context);
    if (!window) return;
    window->focus_stamp = ++d.focus_reports;
    d.focus_order.insert_or_assign(f, window->focus_stamp);
    if (auto recorded = d.platform.panels().record_use(*window); !recorded)
        d.switcher.warn(std::move(recorded.error()));
}

bool on_focused(Daemon& d, std::optional<WindowId> window) {
    if (!window) return d.focus.lost() && d.border_on();
    const WindowId f = *window;
    // The switcher serves the display of the focus before this report.
    const auto context = d.switcher_context();
    const Focus::Report report = d.focus.reported(f, d.platform.now());
    if (report == Focus::Report::stale) return false;
    note_focus(d, f, context);

    const bool border_moves = report == Focus::Report::moved && d.border_on();
    // A window focused before it was described as manageable gets another chance.
    const bool added = d.manage(f);

    if (d.hidden_new.erase(f)) {
        d.focus.want();
        return true;
    }
    if (const auto entry = d.applied.find(f);
        entry != d.applied.end() && entry->second.kind == Applied::Kind::Parked) {
        // Brought forward from its parking spot: the timer switches to its workspace.
        d.focus.park(f, d.model.focused_window());
        d.platform.start_timer(timer_id::parked_focus, parked_focus_ms, false);
        return border_moves || added;
    }
    const bool refocused = d.model.focus_window(f);
    return border_moves || added || refocused;
}

bool on_busy(Daemon& d, const ax::Event::Busy& e) {
    log()->warn("{} (pid {}) isn't answering; leaving its windows alone for a moment", e.name,
                e.pid);
    d.not_answering.insert_or_assign(static_cast<uint32_t>(e.pid),
                                     std::pair{e.name, d.platform.now()});
    return true;
}

} // namespace

bool Daemon::on_ax_event(ax::Event event) {
    using E = ax::Event;
    return std::visit(Overloaded{
                          [&](const E::Described& e) { return on_described(*this, e); },
                          [&](const E::Gone& e) { return on_gone(*this, e.id); },
                          [&](const E::Frame& e) { return on_frame(e.id, e.frame); },
                          [&](const E::Placed& e) { return on_placed(*this, e); },
                          [&](const E::Verified& e) { return on_verified(*this, e); },
                          [&](const E::Focused& e) { return on_focused(*this, e.window); },
                          [&](const E::Busy& e) { return on_busy(*this, e); },
                          [&](E::Apps& e) {
                              platform.panels().set_running_apps(std::move(e.apps));
                              return false;
                          },
                          // Start-up waits for its token on its own.
                          [](const E::Synced&) { return false; },
                      },
                      event.value);
}

bool Daemon::manage(WindowId id) {
    if (model.manages(id)) return false;
    const auto description = known.find(id);
    if (description == known.end()) return false;
    const Known window = description->second;

    const Verdict verdict = rules::classify(window.facts, config.rules);
    if (verdict.kind == Verdict::Kind::ignore) {
        if (window.facts.visible && !unmanaged_logged.contains(id))
            log()->debug("not managing {} \"{}\" ({}): {}", id, window.facts.title,
                         window.facts.exe, verdict.reason);
        if (!passing(verdict.reason)) unmanaged_logged.insert(id);
        return false;
    }
    bool floating = verdict.kind == Verdict::Kind::float_;
    unmanaged_logged.erase(id);

    std::optional<std::size_t> monitor;
    std::optional<config::WorkspaceRef> workspace;
    if (const rules::Rule* rule = rules::matching(window.facts, config.rules)) {
        monitor = rule->monitor;
        workspace = rule->workspace;
    }

    // A home found for the window wins over the rule. A home on an absent display is kept
    // for its return, and meanwhile the rule places the window: the home's workspace number
    // means nothing on another display.
    std::optional<Home> absent_home;
    const auto take_home = [&](const std::optional<Home>& home, bool home_floating) {
        floating = home_floating;
        if (!home) return;
        const auto present = model.monitor_index(home->monitor);
        if (!present) {
            absent_home = home;
            return;
        }
        monitor = present;
        workspace = config::WorkspaceRef{home->workspace};
        absent_home.reset();
    };
    const auto last_run = layout_homes.find(id);
    const bool from_last_run = last_run != layout_homes.end();
    if (from_last_run) {
        const LayoutHome home = last_run->second;
        layout_homes.erase(last_run);
        take_home(Home{home.monitor, home.workspace}, home.floating);
    }
    std::optional<Away> was_away;
    if (const auto entry = away.find(id); entry != away.end()) {
        was_away = entry->second;
        away.erase(entry);
        take_home(was_away->home, was_away->floating);
    }

    const std::size_t target = monitor.value_or(model.monitor_for_rect(window.frame));
    WindowMeta meta{window.facts.title, window.facts.exe, window.facts.path};
    const bool added = from_last_run
                           ? model.put_back(id, target, workspace, floating, std::move(meta))
                           : model.add_at(id, target, workspace, floating, std::move(meta));
    if (!added) return false;
    if (absent_home) model.remember_home(id, absent_home->monitor, absent_home->workspace);
    if (!from_last_run && !was_away && !floating &&
        rules::opens_maximized(window.facts, config.rules))
        open_maximized.insert(id);
    log()->debug("managing \"{}\" ({}){}", window.facts.title, window.facts.exe,
                 floating ? ", floating" : "");

    if (was_away && was_away->parked && at_parking_spot(*this, window.frame))
        applied.insert_or_assign(id, Applied::parked(restore_frame(*was_away->parked, id)));
    // Back from full screen with the keyboard it kept: the focus is where the keyboard is.
    if (was_away && focus.seen() == id) model.focus_window(id);
    // A window back from away is no new window: a focus report on it shows its workspace.
    if (const auto place = model.locate(id);
        !was_away && place && place->workspace != model.monitors.at(place->monitor).active)
        hidden_new.insert(id);

    if (!drag.window() && platform.left_button_down()) {
        const std::optional<Point> p = platform.pointer();
        if (p && pointer_near(window.frame, window.frame, p->x, p->y)) drag.begin(id, std::nullopt);
    }

    new_windows.insert(id);
    platform.start_timer(timer_id::new_windows, new_window_settle_ms, false);
    return true;
}

bool Daemon::forget(WindowId id) {
    if (const auto record = windows.find(id); record != windows.end()) {
        record->second.placement = {};
        if (record->second.empty()) windows.erase(record);
    }
    drag.end(id);
    return model.remove(id);
}

} // namespace pallwick::mac::daemon
