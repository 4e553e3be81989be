// Registering the hotkeys of the key bindings.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

void Daemon::register_hotkeys() {}

} // namespace pallwick::mac::daemon
