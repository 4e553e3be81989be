// Accessibility events: managing, following and forgetting windows. Each event answers whether
// the screen must be placed again; the batch places once for all of them.
#include "app/daemon/windows.hpp"

#include "app/client/logging.hpp"
#include "app/daemon/focus.hpp"
#include "app/daemon/place.hpp"
#include "app/daemon/switcher_state.hpp"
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

} // namespace

Windows::Windows(Parts parts, Receiver<ax::Event> events)
    : events(std::move(events)), parts_(parts) {}

const WindowRecord* Windows::find(WindowId id) const {
    const auto at = table_.find(id);
    return at == table_.end() ? nullptr : &at->second;
}

WindowRecord* Windows::find(WindowId id) {
    const auto at = table_.find(id);
    return at == table_.end() ? nullptr : &at->second;
}

const Known* Windows::known(WindowId id) const {
    const WindowRecord* record = find(id);
    return record && record->known ? &*record->known : nullptr;
}

WindowRecord& Windows::record(WindowId id) {
    return table_[id];
}

void Windows::prune(WindowId id) {
    edit(id, [](WindowRecord&) {});
}

bool Windows::on_described(const ax::Event::Described& e) {
    Model& model = parts_.model;
    bool out_of_sight = false;
    if (model.manages(e.id)) {
        const Verdict verdict = rules::classify(e.facts, parts_.config.rules);
        out_of_sight = verdict.kind == Verdict::Kind::ignore && passing(verdict.reason);
    }
    WindowRecord& record = table_[e.id];
    const bool was_minimized = record.known && record.known->facts.minimized;
    record.known = Known{e.facts, e.frame, static_cast<uint32_t>(e.pid)};
    const bool refocused = leave_full_screen(record, e.facts);

    if (out_of_sight) {
        if (std::optional<Home> home = model.home(e.id); home && full_screen(e.facts)) {
            hold_full_screen(e.id, std::move(*home), model.is_floating(e.id));
        } else if (home) {
            std::optional<Rect> parked;
            if (record.placement.is(Applied::Kind::Parked)) parked = record.placement.applied->rect;
            log()->debug("window {} went out of sight; keeping its place on workspace {}", e.id,
                         home->workspace + 1);
            record.away = Away{home, model.is_floating(e.id), parked, std::nullopt};
        }
        const bool changed = forget(e.id);
        return enter_full_screen(e.id) || changed;
    }
    if (model.manages(e.id)) {
        const bool retitled = model.set_title(e.id, e.facts.title);
        if (was_minimized) {
            record.placement.applied.reset();
            return true;
        }
        const bool moved = on_frame(e.id, e.frame);
        return retitled || moved;
    }
    const bool added = manage(e.id);
    return enter_full_screen(e.id) || added || refocused;
}

bool Windows::on_gone(WindowId id) {
    const WindowRecord* record = find(id);
    const bool was_unparking = record && record->unparking;
    // A full-screen window leaves the parked store, and the focus to what it covered.
    const bool was_parked = record && record->away && record->away->parked;
    const bool refocused = record && in_full_screen(*record) && focus_behind(*record);
    table_.erase(id);
    parts_.focus.gone(id);
    const bool changed = forget(id);
    if (changed) {
        log()->debug("window {} closed", id);
        parts_.focus.closed(parts_.platform.now());
    }
    // A window on its way back leaves the parked store only now, so the store must be saved.
    return changed || was_unparking || was_parked || refocused;
}

bool Windows::on_placed(const ax::Event::Placed& e) {
    WindowRecord* record = find(e.id);
    if (!record) return false;
    if (record->known) record->known->frame = e.actual;
    // A report from a parking corner answers an older move: the window is not back yet.
    const bool was_unparking = !parts_.placer.off_screen(e.actual) && record->unparking;
    if (was_unparking) {
        record->unparking.reset();
        prune(e.id);
        record = find(e.id);
        if (!record) return true;
    }
    parts_.placer.keep_full_screen(e.id, e.actual);

    Placement& placement = record->placement;
    if (!placement.applied || placement.applied->kind == Applied::Kind::Shown) return was_unparking;
    if (placement.applied->kind == Applied::Kind::Parked) {
        if (!e.requested && !park::is_parked(e.actual, parts_.placer.display_frames()))
            log()->debug("window {} stayed in view at {} when parked", e.id, debug_text(e.actual));
        return was_unparking;
    }

    const Rect tile = placement.applied->rect;
    if (e.requested && *e.requested != tile) return was_unparking; // answers an older request
    if (!within(e.actual.x, tile.x, settle_tolerance) ||
        !within(e.actual.y, tile.y, settle_tolerance)) {
        log()->debug("window {} is at {}, not at {} where it was put", e.id, debug_text(e.actual),
                     debug_text(tile));
        placement.settled.reset();
        return was_unparking;
    }

    const bool moved = placement.settled != e.actual;
    placement.settled = e.actual;
    if (!near_equal(e.actual, tile)) {
        log()->debug("window {} took {} instead of {}", e.id, debug_text(e.actual),
                     debug_text(tile));
        const bool larger = int64_t{e.actual.w} > int64_t{tile.w} + settle_tolerance ||
                            int64_t{e.actual.h} > int64_t{tile.h} + settle_tolerance;
        if (larger && !placement.maximized) {
            placement.verify = true;
            parts_.platform.start_timer(timer_id::verify, verify_ms, false);
        }
    }
    return was_unparking || (moved && parts_.focus.asked() == e.id && border_on(parts_.config));
}

bool Windows::on_verified(const ax::Event::Verified& e) {
    WindowRecord* record = find(e.id);
    if (!record) return false;
    if (record->known) record->known->frame = e.actual;
    Placement& placement = record->placement;
    if (placement.applied != Applied::tiled(e.expected) || placement.maximized) return false;

    const auto grew = [](int32_t actual, int32_t expected) {
        return int64_t{actual} > int64_t{expected} + settle_tolerance ? actual : 0;
    };
    const int32_t width = grew(e.actual.w, e.expected.w);
    const int32_t height = grew(e.actual.h, e.expected.h);
    if (width == 0 && height == 0) return false;

    if (!placement.min_size_tries) placement.min_size_tries = 0;
    uint32_t& notes = *placement.min_size_tries;
    if (notes >= max_min_size_notes) return false;
    ++notes;
    if (!parts_.model.note_min_size(e.id, width, height)) return false;
    log()->debug("window {} goes no smaller than ({}, {}); making room for it", e.id, width,
                 height);
    return true;
}

// The switcher learns from every focus that lands: the window's place in the focus order,
// and one use of its application (the history counts a change of application only).
void Windows::note_focus(WindowId f, const SwitcherContext& context) {
    auto window = switcher_window(f, context);
    if (!window) return;
    window->focus_stamp = ++focus_reports_;
    record(f).focus_order = window->focus_stamp;
    if (auto recorded = parts_.platform.panels().record_use(*window); !recorded)
        parts_.switcher.warn(std::move(recorded.error()));
}

bool Windows::on_focused(std::optional<WindowId> window) {
    Focus& focus = parts_.focus;
    Platform& platform = parts_.platform;
    const bool border = border_on(parts_.config);
    if (!window) return focus.lost() && border;
    const WindowId f = *window;
    // The switcher serves the display of the focus before this report.
    const auto context = switcher_context();
    const Focus::Report report = focus.reported(f, platform.now());
    if (report == Focus::Report::stale) return false;
    note_focus(f, context);

    const bool border_moves = report == Focus::Report::moved && border;
    // A window focused before it was described as manageable gets another chance.
    const bool added = manage(f);

    bool was_hidden = false;
    edit(f, [&](WindowRecord& r) { was_hidden = std::exchange(r.placement.hidden_new, false); });
    if (was_hidden) {
        focus.want();
        return true;
    }
    if (const WindowRecord* record = find(f);
        record && record->placement.is(Applied::Kind::Parked)) {
        // Brought forward from its parking spot: the timer switches to its workspace.
        focus.park(f, parts_.model.focused_window());
        platform.start_timer(timer_id::parked_focus, parked_focus_ms, false);
        return border_moves || added;
    }
    if (enter_full_screen(f)) return true;
    const bool refocused = parts_.model.focus_window(f);
    return border_moves || added || refocused;
}

bool Windows::on_busy(const ax::Event::Busy& e) {
    log()->warn("{} (pid {}) isn't answering; leaving its windows alone for a moment", e.name,
                e.pid);
    not_answering.insert_or_assign(static_cast<uint32_t>(e.pid),
                                   std::pair{e.name, parts_.platform.now()});
    return true;
}

bool Windows::on_event(ax::Event event) {
    using E = ax::Event;
    return std::visit(Overloaded{
                          [&](const E::Described& e) { return on_described(e); },
                          [&](const E::Gone& e) { return on_gone(e.id); },
                          [&](const E::Frame& e) { return on_frame(e.id, e.frame); },
                          [&](const E::Placed& e) { return on_placed(e); },
                          [&](const E::Verified& e) { return on_verified(e); },
                          [&](const E::Focused& e) { return on_focused(e.window); },
                          [&](const E::Busy& e) { return on_busy(e); },
                          [&](E::Apps& e) {
                              parts_.platform.panels().set_running_apps(std::move(e.apps));
                              return false;
                          },
                          // Start-up waits for its token on its own.
                          [](const E::Synced&) { return false; },
                      },
                      event.value);
}

bool Windows::manage(WindowId id) {
    Model& model = parts_.model;
    const config::Config& config = parts_.config;
    if (model.manages(id)) return false;
    const Known* description = known(id);
    if (!description) return false;
    const Known window = *description;
    WindowRecord& record = table_.at(id);
    if (in_full_screen(record)) return false;

    const Verdict verdict = full_screen_aside(window.facts, config.rules);
    if (verdict.kind == Verdict::Kind::ignore) {
        if (window.facts.visible && !record.unmanaged_logged)
            log()->debug("not managing {} \"{}\" ({}): {}", id, window.facts.title,
                         window.facts.exe, verdict.reason);
        if (!passing(verdict.reason)) record.unmanaged_logged = true;
        return false;
    }
    bool floating = verdict.kind == Verdict::Kind::float_;
    record.unmanaged_logged = false;

    std::optional<std::size_t> monitor;
    std::optional<config::WorkspaceRef> workspace;
    if (const rules::Rule* rule = rules::matching(window.facts, config.rules)) {
        monitor = rule->monitor;
        workspace = rule->workspace;
    }

    // A home found for the window wins over the rule. Its workspace number holds wherever the
    // window goes: on its display, or, while that is absent, on the display its frame is on
    // (or the rule's), and the home is kept for the display's return.
    std::optional<Home> absent_home;
    const auto take_home = [&](const std::optional<Home>& home, bool home_floating) {
        floating = home_floating;
        if (!home) return;
        workspace = config::WorkspaceRef{home->workspace};
        const auto present = model.monitor_index(home->monitor);
        if (!present) {
            absent_home = home;
            return;
        }
        monitor = present;
        absent_home.reset();
    };
    const std::optional<LayoutHome> last_run = std::exchange(record.layout_home, std::nullopt);
    if (last_run) take_home(Home{last_run->monitor, last_run->workspace}, last_run->floating);
    const std::optional<Away> was_away = std::exchange(record.away, std::nullopt);
    if (was_away) take_home(was_away->home, was_away->floating);

    const std::size_t target = monitor.value_or(model.monitor_for_rect(window.frame));
    // Found in full screen (at start, or mapped so): held at its place as though it had gone
    // full screen there.
    if (full_screen(window.facts)) {
        if (absent_home) {
            hold_full_screen(id, *absent_home, floating);
            return true;
        }
        const auto index = model.workspace_index(target, workspace);
        if (!index) return false;
        hold_full_screen(id, Home{model.monitors.at(target).spec.key, *index}, floating);
        return true;
    }
    WindowMeta meta{window.facts.title, window.facts.exe, window.facts.path};
    const bool added = last_run ? model.put_back(id, target, workspace, floating, std::move(meta))
                                : model.add_at(id, target, workspace, floating, std::move(meta));
    if (!added) return false;
    if (absent_home) model.remember_home(id, absent_home->monitor, absent_home->workspace);
    if (!last_run && !was_away && !floating && rules::opens_maximized(window.facts, config.rules))
        record.placement.open_maximized = true;
    // Where such a window opened says nothing: at X's corner it would lie over the bar.
    if (!last_run && !was_away && floating && window.facts.unplaced)
        record.placement.open_centred = true;
    log()->debug("managing \"{}\" ({}){}", window.facts.title, window.facts.exe,
                 floating ? ", floating" : "");

    if (was_away && was_away->parked &&
        park::is_parked(window.frame, parts_.placer.display_frames()))
        record.placement.applied =
            Applied::parked(parts_.placer.restore_frame(*was_away->parked, id));
    // Back from full screen with the keyboard it kept: the focus is where the keyboard is.
    if (was_away && parts_.focus.seen() == id) model.focus_window(id);
    // A window back from away is no new window: a focus report on it shows its workspace.
    if (const auto place = model.locate(id);
        !was_away && place && place->workspace != model.monitors.at(place->monitor).active)
        record.placement.hidden_new = true;

    Drag& drag = parts_.drag;
    Platform& platform = parts_.platform;
    if (!drag.window() && platform.left_button_down()) {
        const std::optional<Point> p = platform.pointer();
        if (p && pointer_near(window.frame, window.frame, p->x, p->y)) drag.begin(id, std::nullopt);
    }

    record.placement.settling = true;
    platform.start_timer(timer_id::new_windows, new_window_settle_ms, false);
    return true;
}

bool Windows::forget(WindowId id) {
    edit(id, [](WindowRecord& r) { r.placement = {}; });
    parts_.drag.end(id);
    return parts_.model.remove(id);
}

} // namespace pallwick::mac::daemon
