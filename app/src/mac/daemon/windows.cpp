// Accessibility events: managing, following and forgetting windows.
#include "app/mac/daemon/daemon.hpp"

#include <variant>

namespace pallwick::mac::daemon {

bool Daemon::on_ax_event(ax::Event event) {
    // Until the window events are handled here: a window sent back has answered, or closed.
    if (const auto* placed = std::get_if<ax::Event::Placed>(&event.value))
        return unparking.erase(placed->id) > 0;
    if (const auto* gone = std::get_if<ax::Event::Gone>(&event.value))
        return unparking.erase(gone->id) > 0;
    return false;
}

bool Daemon::manage(WindowId) {
    return false;
}

bool Daemon::forget(WindowId) {
    return false;
}

} // namespace pallwick::mac::daemon
