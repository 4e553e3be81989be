// The switcher and application shortcuts: entries, lookup and activation.
#include "app/mac/daemon/daemon.hpp"

namespace pallwick::mac::daemon {

void Daemon::refresh_switcher() {}

// An empty optional means no match, so callers must test it before reading an App.
std::optional<switcher::App> Daemon::find_app(const std::string&) const {
    return std::nullopt;
}

std::expected<void, std::string> Daemon::open_switcher(bool) {
    return std::unexpected("not built yet");
}

// Failure is reported through the result, with no window or application touched.
std::expected<void, std::string> Daemon::activate_app(const std::string&, std::optional<WindowId>,
                                                      bool, std::optional<WindowId>) {
    return std::unexpected("not built yet");
}

} // namespace pallwick::mac::daemon
