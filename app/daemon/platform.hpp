// Everything the window manager asks of the system besides the accessibility thread, behind
// one seam: the clock, pointer and keyboard, activating itself, where the keyboard goes when
// the focused window goes, the trust check, displays, hotkeys, timers, the focus border window
// and the on-screen panels. `x11_platform` is the real one; tests use a fake.
#pragma once

#include "app/daemon/event.hpp"
#include "app/services/apps.hpp"
#include "app/services/hotkeys.hpp"
#include "app/switcher/switcher_seam.hpp"
#include "core/config.hpp"
#include "core/geometry.hpp"
#include "core/keys.hpp"
#include "core/model.hpp"
#include "core/panel.hpp"
#include "core/switcher.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pallwick::mac::daemon {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// How the border window is to look: its frame in bottom-left coordinates against the main
// display's height, the outline's colour, width and corner radius, and the window it sits on.
struct BorderLook {
    Rect frame;
    int32_t main_height = 0;
    config::Colour colour;
    int32_t width = 1;
    int32_t radius = 0;
    WindowId above = 0;

    friend bool operator==(const BorderLook&, const BorderLook&) = default;
};

// The focus border's window: click-through, ordered directly above one window.
class BorderWindow {
  public:
    virtual ~BorderWindow() = default;
    virtual void show(const BorderLook& look) = 0;
    virtual void order_out() = 0;
};

// How the key-binding reference was asked for: by a command, or held with a binding.
struct ShortcutAsk {
    struct Command {
        friend bool operator==(const Command&, const Command&) = default;
    };
    struct Held {
        uint32_t hotkey = 0;
        uint64_t modifiers = 0;
        friend bool operator==(const Held&, const Held&) = default;
    };
    std::variant<Command, Held> value;

    friend bool operator==(const ShortcutAsk&, const ShortcutAsk&) = default;
};

// The on-screen panels' calls the window manager makes: the key-binding reference here, the
// quick switcher's in its own half.
class Panels : public switcher_panel::Seam {
  public:
    // Shows the reference panel's first page centred in `work`; its number of pages, or why
    // it could not be shown.
    virtual std::expected<std::size_t, std::string>
    open_shortcut_panel(Rect work, int32_t main_height, const ShortcutAsk& how,
                        const config::Config& config, const std::vector<Hotkey>& problem_keys) = 0;
    virtual void close_shortcut_panel() = 0;
    // Draws the reference panel's page again.
    virtual void render_shortcut_panel(std::size_t page, const std::vector<Hotkey>& problem_keys,
                                       const config::Config& config) = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;

    virtual Instant now() = 0;
    // Top-left points; none when the pointer cannot be read.
    virtual std::optional<Point> pointer() = 0;
    virtual bool left_button_down() = 0;
    virtual bool key_down(uint32_t mac_code) = 0;
    virtual uint64_t modifier_flags() = 0;
    virtual void warp(Point to) = 0;
    // Makes this process the active application, so that no other window keeps the focus.
    virtual void activate_self() = 0;
    // The window the window manager's focus is on (none: no window), told after each placement.
    // Where the system leaves the keyboard on nothing when the window holding it goes (X with no
    // other window manager), the keyboard goes there; true when it went there now.
    virtual bool focus_chosen(std::optional<WindowId> window) = 0;
    // Gives the window the keyboard now, in order with the panels' own requests, where this
    // process stands in for the window server, so that a panel opened after it keeps the
    // keyboard; false where it does not (the accessibility thread is to ask).
    virtual bool give_keyboard(WindowId window) = 0;
    // Whether this process stands in for the window server (no other window manager runs): then
    // a full-screen window is its to keep, as in a Space of its own.
    virtual bool serves_windows() = 0;
    // Why other applications' windows are out of reach; none when they are not. Asked for every
    // state, so it costs no round trip to the system.
    virtual std::optional<std::string> untrusted() = 0;
    virtual std::vector<MonitorSpec> enumerate(const config::Bar* bar) = 0;
    virtual std::expected<void, std::string> register_hotkey(std::vector<hotkeys::HotkeyRef>& refs,
                                                             uint64_t id, const Hotkey& hotkey) = 0;
    virtual void unregister_hotkey(hotkeys::HotkeyRef ref) = 0;
    // The modifiers (keys::alt, ...) that, held with the left button, move a window and, with
    // the right one, resize it.
    virtual void set_drag_modifier(uint32_t modifiers) = 0;
    virtual std::vector<MacKey> system_shortcuts() = 0;
    // The window manager's numbered timers (`start_timer`, `cancel_timer`).
    virtual void start_timer(std::uintptr_t id, uint32_t milliseconds, bool repeat) = 0;
    virtual void cancel_timer(std::uintptr_t id) = 0;
    // None when the window cannot be made.
    virtual std::unique_ptr<BorderWindow> create_border() = 0;
    virtual Panels& panels() = 0;
};

// The platform over X11; main thread only.
std::unique_ptr<Platform> x11_platform();

} // namespace pallwick::mac::daemon
