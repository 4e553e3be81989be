// Putting back what the last run left: parked frames and layout homes.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

void Daemon::restore(std::vector<ax::Event>) {}

} // namespace pallwick::mac::daemon
