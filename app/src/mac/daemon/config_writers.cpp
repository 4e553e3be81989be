// Configuration reload and the writers that edit the file under config.lock.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

// The failure travels as a text in the result, so callers have to check it; nothing is thrown and
// the configuration in memory stays as it was.
std::expected<void, std::string> Daemon::reload() {
    return std::unexpected("not built yet");
}

// The edit is not called, and the caller gets the error text.
std::expected<void, std::string> Daemon::edit_config(ConfigEdit) {
    return std::unexpected("not built yet");
}

std::expected<void, std::string> Daemon::bind_app(const std::string&, std::optional<Hotkey>) {
    return std::unexpected("not built yet");
}

std::expected<void, std::string> Daemon::switcher_option(const std::string&, const std::string&) {
    return std::unexpected("not built yet");
}

std::expected<void, std::string> Daemon::on_switcher(std::optional<Hotkey>) {
    return std::unexpected("not built yet");
}

void Daemon::take_config_results(std::vector<Reply>&) {}

} // namespace pallwick::mac::daemon
