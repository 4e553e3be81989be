// The command router: one row per command kind.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

Outcome Daemon::run(const Command&) {
    return std::unexpected("not built yet");
}

} // namespace pallwick::mac::daemon
