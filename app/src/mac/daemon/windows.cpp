// Accessibility events: managing, following and forgetting windows.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

bool Daemon::on_ax_event(ax::Event) {
    return false;
}

bool Daemon::manage(WindowId) {
    return false;
}

bool Daemon::forget(WindowId) {
    return false;
}

} // namespace pallwick::mac::daemon
