// The key-binding reference panel as the window manager keeps it: what it was opened for, its
// pages, and how it closes (the held key let go, or Esc: its own hotkey, else a poll).
#pragma once

#include "app/daemon/platform.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/keys.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::mac::daemon {

// The panel's Esc: its hotkey id and key (no modifiers, Escape).
inline constexpr uint32_t panel_escape_id = 0xE5C000;
inline constexpr Hotkey escape_hotkey{0, 27};

class ShortcutPanel {
  public:
    explicit ShortcutPanel(Platform& platform) : platform_(platform) {}
    ShortcutPanel(const ShortcutPanel&) = delete;
    ShortcutPanel& operator=(const ShortcutPanel&) = delete;

    // None while closed.
    const std::optional<ShortcutAsk>& shown() const { return shown_; }
    std::size_t page() const { return page_; }
    std::size_t pages() const { return pages_; }
    // Its Esc hotkey could not be registered, so the poll watches the key.
    bool esc_failed() const { return esc_failed_; }

    // Shows it over `work` in place of one shown.
    std::expected<void, std::string> open(Rect work, int32_t main_height, const ShortcutAsk& how,
                                          const config::Config& config,
                                          const std::vector<Hotkey>& problem_keys);
    // Frees its Esc and its poll; nothing when closed.
    void close();
    // A hotkey pressed or released while it may be shown: the held key's release or Esc closes it.
    void on_key(uint32_t id, bool released);
    // A click turns to the next page, wrapping; a scroll turns within the pages.
    void turn(const MouseInput& input, const config::Config& config,
              const std::vector<Hotkey>& problem_keys);
    // Its timer: closes it once the held modifiers are let go, or on Esc when its hotkey failed.
    void poll();

  private:
    Platform& platform_;
    std::optional<ShortcutAsk> shown_;
    bool esc_failed_ = false;
    std::size_t pages_ = 0;
    std::size_t page_ = 0;
    std::vector<hotkeys::HotkeyRef> hotkeys_; // its Esc, while shown without a held key
};

} // namespace pallwick::mac::daemon
