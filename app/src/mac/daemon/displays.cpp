// Display changes: re-reading the displays into the model.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

void Daemon::refresh_monitors() {}

} // namespace pallwick::mac::daemon
