// Putting parked windows back, the orderly stop and the repair after a caught panic.
#include "app/client/ipc.hpp"
#include "app/client/logging.hpp"
#include "app/daemon/daemon.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

// Marks the stop's own Sync, so that an answer carrying another token doesn't end the wait in
// `shutdown`.
constexpr uint64_t shutdown_sync = 2;
constexpr auto unpark_wait = std::chrono::seconds(3);

} // namespace

// Collects the frames to restore from two sources, windows with an applied placement and windows
// that are away but parked, then sends a SetFrame for each.
void Placer::unpark_all() {
    Windows& windows = parts_.windows;
    std::vector<std::pair<WindowId, Rect>> back;
    for (const auto& [id, window] : windows) {
        const std::optional<Applied>& entry = window.placement.applied;
        if (!entry) continue;
        if (entry->kind == Applied::Kind::Parked)
            back.emplace_back(id, entry->rect);
        else if (stranded(id)) // one to be seen that a crash or an application left off screen
            back.emplace_back(id, entry->kind == Applied::Kind::Tiled ? entry->rect
                                                                      : window.known->frame);
    }
    // The frames needed were copied into `back` above, so the placements can be cleared now.
    windows.edit_all([](WindowId, WindowRecord& r) { r.placement.applied.reset(); });
    for (const auto& [id, window] : windows)
        if (window.away && window.away->parked) back.emplace_back(id, *window.away->parked);

    for (const auto& [id, saved] : back) {
        const Rect frame = restore_frame(saved, id);
        // Noted before the request goes out, so that the wait in `shutdown` covers this window.
        windows.record(id).unparking = frame;
        send(ax::Request{ax::Request::SetFrame{id, frame}});
    }
    if (border && border->shown()) border->hide();
}

// Asks for the windows back, waits up to three seconds and saves those that haven't arrived. The
// accessibility thread carries out the moves, so it is stopped only after that wait.
void Daemon::shutdown() {
    placer.save_stores();
    placer.unpark_all();
    // Another window manager may list no minimised window anywhere the user can find it.
    for (const auto& [id, window] : windows)
        if (window.known && window.known->facts.minimized)
            ax->send(ax::Request{ax::Request::Show{id}});
    // Sent after the moves and the Shows, so its answer ends the wait even if some window never
    // reports.
    ax->send(ax::Request{ax::Request::Sync{shutdown_sync}});

    const auto unparking = [&] {
        return std::ranges::any_of(
            windows, [](const auto& entry) { return entry.second.unparking.has_value(); });
    };
    const auto arrived = [&](WindowId id) {
        windows.edit(id, [](WindowRecord& r) { r.unparking.reset(); });
    };
    // The accessibility thread carries the moves out meanwhile; nothing else runs here.
    const auto deadline = std::chrono::steady_clock::now() + unpark_wait;
    // Other events taken from the queue here are dropped, as the main loop won't handle them any
    // more.
    while (unparking()) {
        auto received = windows.events.recv_until(deadline);
        if (!received) break;
        const auto& value = received->value;
        if (const auto* placed = std::get_if<ax::Event::Placed>(&value)) {
            // A window reported while still off screen keeps waiting; without a later report on
            // screen it ends up in `left`.
            if (!placer.off_screen(placed->actual)) arrived(placed->id);
        } else if (const auto* gone = std::get_if<ax::Event::Gone>(&value)) {
            // A closed window has nothing left to restore, so it counts as arrived.
            arrived(gone->id);
        } else if (const auto* synced = std::get_if<ax::Event::Synced>(&value);
                   synced && synced->token == shutdown_sync) {
            break;
        }
    }

    std::vector<Parked> left;
    for (const auto& [id, window] : windows)
        if (window.unparking)
            left.push_back(
                Parked{id, window.known ? window.known->pid : 0, *window.unparking, false});
    std::ranges::sort(left, {}, &Parked::id);
    if (!left.empty())
        log()->warn("{} windows didn't come back in time; `pallwick rescue` or the next start "
                    "retrieves them",
                    left.size());
    // Saved even when empty, so the last list passed names just the windows still missing.
    placer.parked.save(std::move(left));

    shortcut_panel.close();
    // Comes before `ax->stop`, since giving the keyboard back may need a request through that
    // thread.
    close_switcher(true);
    // Its usage writer writes the newest counts before the process ends.
    platform.panels().stop_catalog();
    if (session.bar) session.bar->stop();
    ax->stop(std::chrono::seconds(1));
    placer.parked.close();
    placer.layout.close();
    bound.release(platform);
    ipc::cleanup();
    log()->info("pallwick stopped");
}

// Goes through the ids the model lists. One listed more than once is removed from the model and
// forgotten; one the window table doesn't know is forgotten. The remaining windows keep their
// records.
void Daemon::repair() {
    // Counting into a separate map lets the loop below change the model and the table without
    // disturbing its own iteration.
    std::unordered_map<WindowId, std::size_t> places;
    for (const WindowId id : model.window_ids())
        ++places[id];
    for (const auto& [id, count] : places) {
        if (count > 1) {
            model.remove(id);
            windows.forget(id);
        } else if (!windows.known(id)) {
            windows.forget(id);
        }
    }
    // Tiled and shown windows are sent their frames again; parked ones stay parked.
    windows.edit_all([](WindowId, WindowRecord& r) {
        if (!r.placement.is(Applied::Kind::Parked)) r.placement.applied.reset();
        r.placement.settled.reset();
    });
    focus.drop_wish();
}

} // namespace pallwick::mac::daemon
