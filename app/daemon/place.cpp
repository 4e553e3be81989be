// The one place where the window manager's decisions reach the screen: the model's plan is
// compared with what was last asked of each window, and only the differences become
// accessibility requests.
#include "app/daemon/place.hpp"

#include "app/client/logging.hpp"
#include "app/client/paths.hpp"
#include "app/daemon/daemon.hpp"
#include "core/park.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// How long a placement waits for the parked store before parking anyway.
constexpr auto write_ahead_limit = std::chrono::seconds(1);

Point centre_of(Rect r) {
    return {saturate(int64_t{r.x} + r.w / 2), saturate(int64_t{r.y} + r.h / 2)};
}

// The saved frame when some display shows it; else its size centred on the window's home
// display, since a corner is no place to come back to.
Rect back_frame(const Placer& placer, Rect saved, WindowId id, std::span<const Rect> frames) {
    if (!park::is_parked(saved, frames)) return saved;
    const auto area = placer.home_area(id);
    return area ? park::centred(saved, *area) : saved;
}

// The accessibility requests sent while it lives go to the thread together.
struct Held {
    AxLink& link;
    explicit Held(AxLink& l) : link(l) { link.hold(); }
    ~Held() { link.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

uint32_t pid_of(const Windows& windows, WindowId id) {
    const Known* known = windows.known(id);
    return known ? known->pid : 0;
}

// The frame a window on file comes back to: the parked one first.
std::optional<Rect> parked_frame(const WindowRecord& window) {
    if (window.placement.is(Applied::Kind::Parked)) return window.placement.applied->rect;
    if (window.away && window.away->parked) return window.away->parked;
    // A window sent back keeps its record until it reports where it is, or closes.
    return window.unparking;
}

} // namespace

Placer::Placer(Parts parts, const std::filesystem::path& data_dir)
    // Parked windows die with the machine, so their records need reach only the cache.
    : parked(data_dir / "parked.json", std::chrono::seconds(2), paths::Sync::cache),
      layout(data_dir / "layout.json"), data_dir(data_dir), parts_(parts) {}

void Placer::send(ax::Request request) {
    parts_.ax->send(std::move(request));
}

std::vector<Rect> Placer::display_frames() const {
    std::vector<Rect> frames;
    frames.reserve(monitors.size());
    for (const MonitorSpec& m : monitors)
        frames.push_back(m.rect);
    return frames;
}

bool Placer::off_screen(Rect frame) const {
    return !monitors.empty() && park::is_parked(frame, display_frames());
}

bool Placer::stranded(WindowId id) const {
    const Known* known = parts_.windows.known(id);
    return known && off_screen(known->frame);
}

const MonitorSpec* Placer::main_display() const {
    if (monitors.empty()) return nullptr;
    const auto found = std::ranges::find_if(monitors, &MonitorSpec::primary);
    return found == monitors.end() ? &monitors.front() : &*found;
}

const Monitor* Placer::monitor_of(WindowId id) const {
    const Model& model = parts_.model;
    auto place = model.locate(id);
    if (const WindowRecord* record = parts_.windows.find(id);
        !place && record && in_full_screen(*record))
        place = full_screen_place(model, *record->away->home);
    if (!place || place->monitor >= model.monitors.size()) return nullptr;
    return &model.monitors.at(place->monitor);
}

void Daemon::apply() {
    if (session.power_off_at) return;
    const auto started = Clock::now();
    placer.apply();
    publish();
    log()->trace(
        "applied apply_us={}",
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
}

void Placer::apply() {
    const Plan plan = parts_.model.plan();

    if (plan.active) {
        // Everything to be seen gets its request before anything is parked.
        {
            const Held held(*parts_.ax);
            for (const auto& [id, target] : plan.placements) {
                if (target.kind == Target::Kind::Park) continue;
                parts_.windows.edit(id, [](WindowRecord& r) { r.placement.hidden_new = false; });
                if (parts_.drag.window() == id && target.kind == Target::Kind::Tile) continue;
                place(id, target);
            }
        }
        for (const auto& [id, target] : plan.placements)
            if (target.kind == Target::Kind::Park) place(id, target);
        place_full_screen();
        send_parking();
    }

    // A workspace in full screen focuses no window of its own: the full-screen one has it.
    const std::optional<WindowId> focused =
        plan.focused ? plan.focused : parts_.windows.full_screen_focus();
    apply_focus(plan.active, focused);
    const bool handed = parts_.platform.focus_chosen(focused);
    if (handed && focused) parts_.focus.handed(*focused);
    update_border(plan);

    if (plan.active) drop_unplanned(plan);

    save_stores();
}

void Placer::drop_unplanned(const Plan& plan) {
    const auto has_applied = [&](WindowId id) {
        const WindowRecord* record = parts_.windows.find(id);
        return record && record->placement.applied;
    };
    // Usually every entry is planned; counting first spares building a set on each apply.
    const auto planned_entries = std::ranges::count_if(
        plan.placements, [&](const auto& entry) { return has_applied(entry.first); });
    const auto entries = std::ranges::count_if(parts_.windows, [](const auto& entry) {
        return entry.second.placement.applied.has_value();
    });
    if (planned_entries == entries) return;
    std::unordered_set<WindowId> planned;
    planned.reserve(plan.placements.size());
    for (const auto& entry : plan.placements)
        planned.insert(entry.first);
    parts_.windows.edit_all([&](WindowId id, WindowRecord& r) {
        if (!planned.contains(id)) r.placement.applied.reset();
    });
}

void Placer::apply_focus(bool active, std::optional<WindowId> focused) {
    Focus& focus = parts_.focus;
    const bool wanted = focus.take_wish();
    if (!wanted || !active) return;
    if (!focused) {
        if (!focus.asked()) return;
        parts_.platform.activate_self();
        focus.to_self();
        return;
    }
    const WindowId f = *focused;
    const WindowRecord* record = parts_.windows.find(f);
    if (focus.asked() == f) {
        if (record && record->placement.maximized) send(ax::Request{ax::Request::Focus{f}});
        return;
    }
    send(ax::Request{ax::Request::Focus{f}});
    focus.ask(f, parts_.platform.now());
    if (!parts_.config.general.mouse_follows_focus) return;
    if (record && record->placement.is(Applied::Kind::Tiled))
        parts_.platform.warp(centre_of(record->placement.applied->rect));
}

void Placer::place(WindowId id, const Target& target) {
    const WindowRecord* found = parts_.windows.find(id);
    const std::optional<Applied> before =
        found ? found->placement.applied : std::optional<Applied>{};
    // Only the first placement of a new window may centre it.
    std::optional<Rect> centred;
    if (found && found->placement.open_centred) {
        if (const auto area = home_area(id); area && found->known)
            centred = park::centred(found->known->frame, *area);
        parts_.windows.record(id).placement.open_centred = false;
    }

    switch (target.kind) {
    case Target::Kind::Tile: {
        if (found && found->placement.open_maximized) {
            Placement& p = parts_.windows.record(id).placement;
            p.open_maximized = false;
            p.maximized = true;
        }
        Rect rect = target.rect;
        if (found && found->placement.maximized) {
            if (const Monitor* m = monitor_of(id))
                rect = m->spec.work;
            else if (const MonitorSpec* main = main_display())
                rect = main->work;
        }
        if (before && *before == Applied::tiled(rect)) return;
        // Back from parking, or from a corner: its record stays on file until it reports where
        // it is.
        const bool unparks = before ? before->kind == Applied::Kind::Parked : stranded(id);
        send(ax::Request{ax::Request::SetFrame{id, rect}});
        WindowRecord& record = parts_.windows.record(id);
        if (unparks) record.unparking = rect;
        record.placement.settled.reset();
        record.placement.applied = Applied::tiled(rect);
        return;
    }
    case Target::Kind::Show: {
        std::optional<Rect> back;
        if (before && before->kind == Applied::Kind::Parked)
            back = restore_frame(before->rect, id);
        else if ((!before || before->kind != Applied::Kind::Shown) && stranded(id))
            // Shown means on screen: a crash may have left it in a corner with nothing on file.
            back = restore_frame(found->known->frame, id);
        if (const auto frame = back ? back : centred)
            send(ax::Request{ax::Request::SetFrame{id, *frame}});
        WindowRecord& record = parts_.windows.record(id);
        record.placement.open_maximized = false;
        if (back) record.unparking = *back;
        record.placement.applied = Applied::shown();
        return;
    }
    case Target::Kind::Park: {
        if (before && before->kind == Applied::Kind::Parked) return;
        if (!found || !found->known) return;
        const Rect frame = found->known->frame;
        const auto spot = park_spot(id, frame.w);
        if (!spot) return;
        parking_.push_back(ax::Request{ax::Request::Move{id, spot->x, spot->y}});
        // One already in a corner (a crash left it there) comes back on its display instead.
        const Applied parked_from = Applied::parked(centred.value_or(restore_frame(frame, id)));
        Placement& p = parts_.windows.record(id).placement;
        p.settled.reset();
        p.retry.reset();
        p.applied = parked_from;
        return;
    }
    }
}

std::optional<Point> Placer::park_spot(WindowId id, int32_t width) const {
    if (const Monitor* m = monitor_of(id)) return park_spot_on(m->spec.rect, width);
    if (const MonitorSpec* main = main_display()) return park_spot_on(main->rect, width);
    return std::nullopt;
}

Point Placer::park_spot_on(Rect display, int32_t width) const {
    std::vector<Rect> others;
    for (const MonitorSpec& m : monitors)
        if (m.rect != display) others.push_back(m.rect);
    return park::position(display, others, width);
}

std::optional<Rect> Placer::home_area(WindowId id) const {
    const Model& model = parts_.model;
    if (const Monitor* m = monitor_of(id)) return m->spec.work;
    if (const WindowRecord* record = parts_.windows.find(id); record && record->layout_home)
        if (const auto index = model.monitor_index(record->layout_home->monitor))
            return model.monitors.at(*index).spec.work;
    if (const MonitorSpec* main = main_display()) return main->work;
    return std::nullopt;
}

Rect Placer::restore_frame(Rect saved, WindowId id) const {
    return back_frame(*this, saved, id, display_frames());
}

void Placer::repark(WindowId id) {
    const Known* known = parts_.windows.known(id);
    const int32_t width = known ? known->frame.w : 800;
    if (const auto spot = park_spot(id, width))
        send(ax::Request{ax::Request::Move{id, spot->x, spot->y}});
}

void Placer::send_parking() {
    if (parking_.empty()) return;
    // A crash between a move and its record would strand the window with nothing to bring it
    // back: the moves wait for the file. The page cache is enough, since the windows
    // themselves do not outlive the machine.
    save_parked();
    if (!parked.wait_written(write_ahead_limit))
        log()->debug("parking {} windows before their records are on file", parking_.size());
    const Held held(*parts_.ax);
    for (ax::Request& move : std::exchange(parking_, {}))
        send(std::move(move));
}

void Placer::save_parked() {
    // Checked again as saved: since the frame was kept, its display may have gone.
    const std::vector<Rect> frames = display_frames();
    std::vector<Parked> parked_list;
    for (const auto& [id, window] : parts_.windows)
        if (const std::optional<Rect> restore = parked_frame(window))
            parked_list.push_back(Parked{id, window.known ? window.known->pid : 0,
                                         back_frame(*this, *restore, id, frames), false});
    std::ranges::sort(parked_list, {}, &Parked::id);
    parked.save(std::move(parked_list));
}

void Placer::save_stores() {
    save_parked();

    std::vector<WindowAssignment> placed = parts_.model.assignments();
    std::vector<Assignment> assignments;
    assignments.reserve(placed.size());
    for (WindowAssignment& a : placed)
        assignments.push_back(Assignment{a.window, pid_of(parts_.windows, a.window),
                                         std::move(a.monitor), a.workspace, a.floating});
    // A window in full screen keeps its place across a restart too.
    std::vector<Assignment> held;
    for (const auto& [id, window] : parts_.windows)
        if (in_full_screen(window))
            held.push_back(Assignment{id, pid_of(parts_.windows, id), window.away->home->monitor,
                                      window.away->home->workspace, window.away->floating});
    std::ranges::sort(held, {}, &Assignment::id);
    assignments.insert(assignments.end(), std::make_move_iterator(held.begin()),
                       std::make_move_iterator(held.end()));
    layout.save(std::move(assignments));
}

} // namespace pallwick::mac::daemon
