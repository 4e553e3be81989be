// The connected displays as the list of MonitorSpec that the model, the bar, the settings
// window and the command line work on: order, identity keys, frames and work areas in
// top-left points, the primary display; whether the menu bar shows; screen-change notices.
#pragma once

#include "core/config.hpp"
#include "core/model.hpp"
#include "platform/x11_displays.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::mac::monitors {

// Main thread only: reads the displays afresh. `bar` cuts the bar's band out of each work
// area when it is given and enabled.
std::vector<MonitorSpec> enumerate(const config::Bar* bar = nullptr);
// The same on a given reading.
std::vector<MonitorSpec> enumerate_from(const platform::displays::Reading& reading,
                                        const config::Bar* bar);

bool menu_bar_showing();
bool menu_bar_showing_in(const platform::displays::Reading& reading);

// A screen's display id: its screen number when that is a number that is not 0.
std::optional<uint32_t> screen_number(const platform::displays::Screen& screen);
// Displays here have no UUID, so this is always none and keys fall back to names.
std::optional<std::string> display_uuid(uint32_t display_id);

bool same_monitors(const std::vector<MonitorSpec>& a, const std::vector<MonitorSpec>& b);

// A platform coordinate in points: rounded half away from zero, saturated to 32 bits, 0 for NaN.
int32_t to_points(double value);

// Calls `on_change` on the main thread whenever the screen parameters change; the returned
// handle stops the notices when dropped. None when the display cannot be reached.
class ScreenObserver {
  public:
    static std::optional<ScreenObserver> start(std::function<void()> on_change);
    ScreenObserver(ScreenObserver&& other) noexcept;
    ScreenObserver& operator=(ScreenObserver&& other) noexcept;
    ~ScreenObserver();

  private:
    explicit ScreenObserver(uint64_t token) : token_(token) {}
    std::optional<uint64_t> token_;
};

} // namespace pallwick::mac::monitors
