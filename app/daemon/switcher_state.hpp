// The quick switcher as the window manager keeps it without its panel: whether it is open and
// for what, where and over which window, the entries it was last given, and its status line
// with the last message worth listing among the problems.
#pragma once

#include "app/daemon/platform.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/keys.hpp"
#include "core/switcher.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::daemon {

class SwitcherState {
  public:
    explicit SwitcherState(Platform& platform) : platform_(platform) {}
    SwitcherState(const SwitcherState&) = delete;
    SwitcherState& operator=(const SwitcherState&) = delete;

    bool shown() const { return shown_; }
    // Opened as the settings view, which a disabled switcher keeps.
    bool for_settings() const { return settings_; }
    // The work area it was last opened in.
    std::optional<Rect> area() const { return area_; }
    // The window that had the keyboard when it opened, to have it back after Esc.
    std::optional<WindowId> opened_over() const { return opened_over_; }
    const std::vector<switcher::Entry>& entries() const { return entries_; }
    // The entry with the application id; null when there is none.
    const switcher::Entry* entry(std::string_view id) const;
    const std::optional<std::string>& status() const { return status_; }
    const std::optional<std::string>& last_message() const { return last_message_; }

    // Shows the panel over `work`, for `over`, which has the keyboard now.
    void open(Rect work, int32_t main_height, bool settings, std::optional<WindowId> over);
    // Orders the panel out; false when it was not open.
    bool close();
    // Asks the panel for the entries of these windows.
    void refresh(const config::Config& config, std::span<const switcher::Window> windows,
                 std::span<const Hotkey> problem_keys);

    // Logged, shown in the panel and listed among the problems until the switcher opens again.
    void warn(std::string text);
    // Only shown in the panel.
    void set_status(std::string text);

  private:
    Platform& platform_;
    bool shown_ = false;
    bool settings_ = false;
    std::optional<Rect> area_;
    std::optional<WindowId> opened_over_;
    std::vector<switcher::Entry> entries_;
    std::optional<std::string> status_;
    std::optional<std::string> last_message_;
};

} // namespace pallwick::mac::daemon
