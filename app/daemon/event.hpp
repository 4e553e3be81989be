// What main-thread callbacks queue for the window manager's next batch: hotkeys, timers,
// panel input, workspace and screen notices, power-off and the request to quit.
#pragma once

#include "app/draw/draw.hpp"
#include "app/switcher/switcher_seam.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace pallwick::mac::daemon {

using draw::KeyPress;
using draw::MouseInput;

using switcher_panel::SwitcherInput;

// Wraps the variant so that every kind of event travels in one queueable, comparable type. The
// empty structs carry no data: which alternative is held is the whole message.
struct Event {
    struct Hotkey {
        uint32_t id = 0;
        bool released = false;
        friend bool operator==(const Hotkey&, const Hotkey&) = default;
    };
    struct Timer {
        // Tells timers apart, since they all arrive as this one kind.
        std::uintptr_t id = 0;
        friend bool operator==(const Timer&, const Timer&) = default;
    };
    struct EndOfBatch {
        friend bool operator==(const EndOfBatch&, const EndOfBatch&) = default;
    };
    struct ShortcutsPage {
        MouseInput input;
        friend bool operator==(const ShortcutsPage&, const ShortcutsPage&) = default;
    };
    struct Switcher {
        SwitcherInput input;
        friend bool operator==(const Switcher&, const Switcher&) = default;
    };
    struct ScreensChanged {
        friend bool operator==(const ScreensChanged&, const ScreensChanged&) = default;
    };
    struct AppsChanged {
        friend bool operator==(const AppsChanged&, const AppsChanged&) = default;
    };
    struct PowerOff {
        friend bool operator==(const PowerOff&, const PowerOff&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };
    // Hotkey comes first, so a default-constructed Event holds a Hotkey with id 0 that is not
    // released. Moving another type to the front changes that default.
    std::variant<Hotkey, Timer, EndOfBatch, ShortcutsPage, Switcher, ScreensChanged, AppsChanged,
                 PowerOff, Quit>
        value;

    // Events holding different alternatives are unequal; otherwise the held values are compared.
    // This needs an operator== on each alternative, so a new one must declare its own.
    friend bool operator==(const Event&, const Event&) = default;
};

} // namespace pallwick::mac::daemon
