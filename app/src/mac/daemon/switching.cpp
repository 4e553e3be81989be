// The switcher and application shortcuts: entries, lookup and activation.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

void Daemon::refresh_switcher() {}

} // namespace pallwick::mac::daemon
