// The one place where the window manager's decisions reach the screen: the model's plan is
// compared with what was last asked of each window, and only the differences become
// accessibility requests.
#include "app/client/logging.hpp"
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
Rect back_frame(const Daemon& d, Rect saved, WindowId id, std::span<const Rect> frames) {
    if (!park::is_parked(saved, frames)) return saved;
    const auto area = d.home_area(id);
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

uint32_t pid_of(const KnownMap& known, WindowId id) {
    const auto found = known.find(id);
    return found == known.end() ? 0 : found->second.pid;
}

} // namespace

std::vector<Rect> Daemon::display_frames() const {
    std::vector<Rect> frames;
    frames.reserve(monitors.size());
    for (const MonitorSpec& m : monitors)
        frames.push_back(m.rect);
    return frames;
}

bool Daemon::off_screen(Rect frame) const {
    return !monitors.empty() && park::is_parked(frame, display_frames());
}

bool Daemon::stranded(WindowId id) const {
    const auto description = known.find(id);
    return description != known.end() && off_screen(description->second.frame);
}

const MonitorSpec* Daemon::main_display() const {
    const auto found = std::ranges::find_if(
        monitors, [](const MonitorSpec& m) { return m.rect.x == 0 && m.rect.y == 0; });
    return found == monitors.end() ? nullptr : &*found;
}

const MonitorSpec* Daemon::primary_display() const {
    if (monitors.empty()) return nullptr;
    const auto found = std::ranges::find_if(monitors, &MonitorSpec::primary);
    return found == monitors.end() ? &monitors.front() : &*found;
}

const Monitor* Daemon::monitor_of(WindowId id) const {
    const auto place = model.locate(id);
    if (!place || place->monitor >= model.monitors.size()) return nullptr;
    return &model.monitors.at(place->monitor);
}

void Daemon::apply() {
    if (power_off_at) return;
    const auto started = Clock::now();
    const Plan plan = model.plan();

    if (plan.active) {
        // Everything to be seen gets its request before anything is parked.
        {
            const Held held(*ax);
            for (const auto& [id, target] : plan.placements) {
                if (target.kind == Target::Kind::Park) continue;
                hidden_new.erase(id);
                if (drag.window() == id && target.kind == Target::Kind::Tile) continue;
                place(id, target);
            }
        }
        for (const auto& [id, target] : plan.placements)
            if (target.kind == Target::Kind::Park) place(id, target);
        send_parking();
    }

    apply_focus(plan);
    platform.focus_chosen(plan.focused);
    update_border(plan);

    if (plan.active) drop_unplanned(plan);

    save_stores();
    publish();
    log()->trace(
        "applied apply_us={}",
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
}

void Daemon::drop_unplanned(const Plan& plan) {
    // Usually every entry is planned; counting first spares building a set on each apply.
    const auto planned_entries = std::ranges::count_if(
        plan.placements, [&](const auto& entry) { return applied.contains(entry.first); });
    if (std::cmp_equal(planned_entries, applied.size())) return;
    std::unordered_set<WindowId> planned;
    planned.reserve(plan.placements.size());
    for (const auto& entry : plan.placements)
        planned.insert(entry.first);
    applied.erase_if([&](const auto& entry) { return !planned.contains(entry.first); });
}

void Daemon::apply_focus(const Plan& plan) {
    const bool wanted = focus.take_wish();
    if (!wanted || !plan.active) return;
    if (!plan.focused) {
        if (!focus.asked()) return;
        platform.activate_self();
        focus.to_self();
        return;
    }
    const WindowId f = *plan.focused;
    if (focus.asked() == f) {
        if (maximized.contains(f)) send(ax::Request{ax::Request::Focus{f}});
        return;
    }
    send(ax::Request{ax::Request::Focus{f}});
    focus.ask(f, platform.now());
    if (!config.general.mouse_follows_focus) return;
    const auto entry = applied.find(f);
    if (entry != applied.end() && entry->second.kind == Applied::Kind::Tiled)
        platform.warp(centre_of(entry->second.rect));
}

void Daemon::place(WindowId id, const Target& target) {
    const auto entry = applied.find(id);
    const Applied* before = entry == applied.end() ? nullptr : &entry->second;

    switch (target.kind) {
    case Target::Kind::Tile: {
        if (open_maximized.erase(id)) maximized.insert(id);
        Rect rect = target.rect;
        if (maximized.contains(id)) {
            if (const Monitor* m = monitor_of(id))
                rect = m->spec.work;
            else if (const MonitorSpec* primary = primary_display())
                rect = primary->work;
        }
        if (before && *before == Applied::tiled(rect)) return;
        // Back from parking, or from a corner: its record stays on file until it reports where
        // it is.
        if (before ? before->kind == Applied::Kind::Parked : stranded(id))
            unparking.insert_or_assign(id, rect);
        send(ax::Request{ax::Request::SetFrame{id, rect}});
        settled.erase(id);
        applied.insert_or_assign(id, Applied::tiled(rect));
        return;
    }
    case Target::Kind::Show: {
        open_maximized.erase(id);
        std::optional<Rect> frame;
        if (before && before->kind == Applied::Kind::Parked)
            frame = restore_frame(before->rect, id);
        else if ((!before || before->kind != Applied::Kind::Shown) && stranded(id))
            // Shown means on screen: a crash may have left it in a corner with nothing on file.
            frame = restore_frame(known.at(id).frame, id);
        if (frame) {
            unparking.insert_or_assign(id, *frame);
            send(ax::Request{ax::Request::SetFrame{id, *frame}});
        }
        applied.insert_or_assign(id, Applied::shown());
        return;
    }
    case Target::Kind::Park: {
        if (before && before->kind == Applied::Kind::Parked) return;
        const auto description = known.find(id);
        if (description == known.end()) return;
        const Rect frame = description->second.frame;
        const auto spot = park_spot(id, frame.w);
        if (!spot) return;
        parking.push_back(ax::Request{ax::Request::Move{id, spot->x, spot->y}});
        settled.erase(id);
        retries.erase(id);
        // One already in a corner (a crash left it there) comes back on its display instead.
        applied.insert_or_assign(id, Applied::parked(restore_frame(frame, id)));
        return;
    }
    }
}

std::optional<Point> Daemon::park_spot(WindowId id, int32_t width) const {
    Rect frame;
    if (const Monitor* m = monitor_of(id))
        frame = m->spec.rect;
    else if (const MonitorSpec* primary = primary_display())
        frame = primary->rect;
    else
        return std::nullopt;
    std::vector<Rect> others;
    for (const MonitorSpec& m : monitors)
        if (m.rect != frame) others.push_back(m.rect);
    return park::position(frame, others, width);
}

std::optional<Rect> Daemon::home_area(WindowId id) const {
    if (const Monitor* m = monitor_of(id)) return m->spec.work;
    if (const auto home = layout_homes.find(id); home != layout_homes.end())
        if (const auto index = model.monitor_index(home->second.monitor))
            return model.monitors.at(*index).spec.work;
    if (const MonitorSpec* primary = primary_display()) return primary->work;
    return std::nullopt;
}

Rect Daemon::restore_frame(Rect saved, WindowId id) const {
    return back_frame(*this, saved, id, display_frames());
}

void Daemon::repark(WindowId id) {
    const auto description = known.find(id);
    const int32_t width = description == known.end() ? 800 : description->second.frame.w;
    if (const auto spot = park_spot(id, width))
        send(ax::Request{ax::Request::Move{id, spot->x, spot->y}});
}

void Daemon::send_parking() {
    if (parking.empty()) return;
    // A crash between a move and its record would strand the window with nothing to bring it
    // back: the moves wait for the file. The page cache is enough, since the windows
    // themselves do not outlive the machine.
    save_parked();
    if (!parked.wait_written(write_ahead_limit))
        log()->debug("parking {} windows before their records are on file", parking.size());
    const Held held(*ax);
    for (ax::Request& move : std::exchange(parking, {}))
        send(std::move(move));
}

void Daemon::save_parked() {
    // Checked again as saved: since the frame was kept, its display may have gone.
    const std::vector<Rect> frames = display_frames();
    const auto record = [&](WindowId id, Rect restore) {
        return Parked{id, pid_of(known, id), back_frame(*this, restore, id, frames), false};
    };
    std::vector<Parked> parked_list;
    for (const auto& [id, entry] : applied)
        if (entry.kind == Applied::Kind::Parked) parked_list.push_back(record(id, entry.rect));
    for (const auto& [id, gone] : away)
        if (gone.parked) parked_list.push_back(record(id, *gone.parked));
    // A window sent back keeps its record until it reports where it is, or closes.
    for (const auto& [id, frame] : unparking)
        parked_list.push_back(record(id, frame));
    std::ranges::stable_sort(parked_list, {}, &Parked::id);
    // One record per window, the parked one first.
    const auto repeated = std::ranges::unique(parked_list, {}, &Parked::id);
    parked_list.erase(repeated.begin(), repeated.end());
    parked.save(std::move(parked_list));
}

void Daemon::save_stores() {
    save_parked();

    std::vector<WindowAssignment> placed = model.assignments();
    std::vector<Assignment> assignments;
    assignments.reserve(placed.size());
    for (WindowAssignment& a : placed)
        assignments.push_back(Assignment{a.window, pid_of(known, a.window), std::move(a.monitor),
                                         a.workspace, a.floating});
    layout.save(std::move(assignments));
}

} // namespace pallwick::mac::daemon
