// The one way a client window is raised: its transients (WM_TRANSIENT_FOR, nested ones too)
// come up above it, and a modal one takes the keyboard in its place, since its application
// gives the owner no input while the dialog is open. Every raise of a client goes through
// `raise`, whichever connection makes it.
#pragma once

#include "platform/x11.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace pallwick::platform::stacking {

// A child of the root as the stack holds it.
struct Stacked {
    uint32_t window = 0;
    uint32_t owner = 0; // WM_TRANSIENT_FOR; 0 for none
    bool shown = false;
    bool modal = false;
};

struct Raise {
    // Each raised to the top in turn: the window, then every shown transient after its owner,
    // owners' siblings kept in the order they were stacked.
    std::vector<uint32_t> order;
    // The window's topmost shown modal transient, and that one's in turn; else the window.
    uint32_t keyboard = 0;
};

// Every window transient for `window`, nested ones too, each after its owner; `stack` runs
// from the bottom up. A loop of owners ends where it comes round.
std::vector<uint32_t> transients(std::span<const Stacked> stack, uint32_t window);
Raise raising(std::span<const Stacked> stack, uint32_t window);

// Raises `window` with its transients above it; gives the window that is to have the keyboard
// in its place.
uint32_t raise(x11::Connection& conn, uint32_t window);

} // namespace pallwick::platform::stacking
