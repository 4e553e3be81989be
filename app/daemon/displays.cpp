// Display changes: re-reading the displays into the model, placing every window again and
// moving parked windows to the corners of the new arrangement.
#include "app/client/logging.hpp"
#include "app/daemon/daemon.hpp"
#include "app/daemon/drag.hpp"
#include "app/services/monitors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vector>

namespace pallwick::mac::daemon {

namespace {

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::daemon");
    return logger;
}

std::string describe(const std::vector<MonitorSpec>& specs) {
    std::vector<std::string> parts;
    parts.reserve(specs.size());
    for (const MonitorSpec& m : specs)
        parts.push_back(
            fmt::format("{} {}x{} at {},{}", m.name, m.rect.w, m.rect.h, m.rect.x, m.rect.y));
    return fmt::format("{}", fmt::join(parts, "; "));
}

} // namespace

void Placer::refresh_monitors() {
    Model& model = parts_.model;
    const config::Config& config = parts_.config;
    std::vector<MonitorSpec> read = parts_.platform.enumerate(&config.bar);
    if (read.empty()) {
        // Kept, so that the same displays coming back read as no change.
        log()->info("monitors: none");
        model.set_monitors({}, config);
        return;
    }
    if (!monitors::same_monitors(read, monitors)) {
        log()->info("monitors: {}", describe(read));
        monitors = std::move(read);
    }
    model.set_monitors(monitors, config);

    const std::optional<WindowId> dragged = parts_.drag.window();
    std::vector<WindowId> parked_windows;
    parts_.windows.edit_all([&](WindowId id, WindowRecord& r) {
        Placement& p = r.placement;
        if (p.is(Applied::Kind::Parked))
            parked_windows.push_back(id);
        else if (dragged != id)
            p.applied.reset();
        p.settled.reset();
        p.retry.reset();
    });
    for (const WindowId id : parked_windows)
        repark(id);
    refit_full_screen();
}

void Daemon::refresh_monitors() {
    placer.refresh_monitors();
    // Displays that come or go may move the model's focus, or take the window with the keyboard
    // out of sight: the keyboard follows the model, unless a window the model does not hold
    // (full screen, say) has it.
    const std::optional<WindowId> keyboard = focus.asked();
    if (model.focused_window() != keyboard && (!keyboard || model.manages(*keyboard))) focus.want();
}

} // namespace pallwick::mac::daemon
