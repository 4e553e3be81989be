// Configuration reload and the writers that edit the file under config.lock.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

std::expected<void, std::string> Daemon::reload() {
    return std::unexpected("not built yet");
}

void Daemon::take_config_results(std::vector<Reply>&) {}

} // namespace pallwick::mac::daemon
