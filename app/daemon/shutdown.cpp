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

constexpr uint64_t shutdown_sync = 2;
constexpr auto unpark_wait = std::chrono::seconds(3);

} // namespace

void Daemon::unpark_all() {
    std::vector<std::pair<WindowId, Rect>> back;
    for (const auto& [id, entry] : applied) {
        if (entry.kind == Applied::Kind::Parked)
            back.emplace_back(id, entry.rect);
        else if (stranded(id)) // one to be seen that a crash or an application left off screen
            back.emplace_back(id,
                              entry.kind == Applied::Kind::Tiled ? entry.rect : known.at(id).frame);
    }
    applied.clear();
    for (const auto& [id, gone] : away)
        if (gone.parked) back.emplace_back(id, *gone.parked);

    for (const auto& [id, saved] : back) {
        const Rect frame = restore_frame(saved, id);
        unparking.insert_or_assign(id, frame);
        send(ax::Request{ax::Request::SetFrame{id, frame}});
    }
    if (border && border->shown()) border->hide();
}

void Daemon::shutdown() {
    save_stores();
    unpark_all();
    send(ax::Request{ax::Request::Sync{shutdown_sync}});

    // The accessibility thread carries the moves out meanwhile; nothing else runs here.
    const auto deadline = std::chrono::steady_clock::now() + unpark_wait;
    while (!unparking.empty()) {
        auto received = ax_events.recv_until(deadline);
        if (!received) break;
        const auto& value = received->value;
        if (const auto* placed = std::get_if<ax::Event::Placed>(&value)) {
            if (!off_screen(placed->actual)) unparking.erase(placed->id);
        } else if (const auto* gone = std::get_if<ax::Event::Gone>(&value)) {
            unparking.erase(gone->id);
        } else if (const auto* synced = std::get_if<ax::Event::Synced>(&value);
                   synced && synced->token == shutdown_sync) {
            break;
        }
    }

    std::vector<Parked> left;
    for (const auto& [id, frame] : unparking) {
        const auto description = known.find(id);
        left.push_back(
            Parked{id, description == known.end() ? 0 : description->second.pid, frame, false});
    }
    std::ranges::sort(left, {}, &Parked::id);
    if (!left.empty())
        log()->warn("{} windows didn't come back in time; `pallwick rescue` or the next start "
                    "retrieves them",
                    left.size());
    parked.save(std::move(left));

    shortcut_panel.close();
    close_switcher(true);
    // Its usage writer writes the newest counts before the process ends.
    platform.panels().stop_catalog();
    if (bar) bar->stop();
    ax->stop(std::chrono::seconds(1));
    parked.close();
    layout.close();
    bound.release(platform);
    ipc::cleanup();
    log()->info("pallwick stopped");
}

void Daemon::repair() {
    std::unordered_map<WindowId, std::size_t> places;
    for (const WindowId id : model.window_ids())
        ++places[id];
    for (const auto& [id, count] : places) {
        if (count > 1) {
            model.remove(id);
            forget(id);
        } else if (!known.contains(id)) {
            forget(id);
        }
    }
    // Tiled and shown windows are sent their frames again; parked ones stay parked.
    applied.erase_if([](const auto& entry) { return entry.second.kind != Applied::Kind::Parked; });
    settled.clear();
    focus.drop_wish();
}

} // namespace pallwick::mac::daemon
