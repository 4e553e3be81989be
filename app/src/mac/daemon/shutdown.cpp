// Putting parked windows back, the orderly stop and the repair after a caught panic.
#include "app/logging.hpp"
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

void Daemon::unpark_all() {}

void Daemon::repair() {
    if (scripted.repair) {
        scripted.repair(*this);
        return;
    }
    // Tiled and shown windows are sent their frames again; parked ones stay parked.
    std::erase_if(applied,
                  [](const auto& entry) { return entry.second.kind != Applied::Kind::Parked; });
    settled.clear();
    focus_wanted = false;
}

void Daemon::shutdown() {
    if (scripted.shutdown) {
        scripted.shutdown(*this);
        return;
    }
    ax->stop(std::chrono::seconds(1));
    parked.close();
    layout.close();
    for (const auto ref : hotkey_refs)
        platform.unregister_hotkey(ref);
    hotkey_refs.clear();
    static const auto log = logging::logger("pallwick_app::mac::daemon");
    log->info("pallwick stopped");
}

} // namespace pallwick::mac::daemon
