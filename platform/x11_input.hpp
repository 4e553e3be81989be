// Pointer and keyboard state of the main thread's X connection, in the shapes the event
// source calls report them: pointer position and warp in global coordinates, the left button,
// one key by its macOS key code, and the held modifiers as event flag bits.
#pragma once

#include "core/geometry.hpp"
#include "core/keys.hpp"

#include <cstdint>
#include <optional>

namespace pallwick::platform::input {

// Event flag bits of the held modifiers.
using keys::flag_caps_lock;
using keys::flag_command;
using keys::flag_control;
using keys::flag_option;
using keys::flag_shift;

// None when the display cannot be reached.
std::optional<Point> pointer();
bool warp_pointer(Point to);
// Also while the window server holds a window with another button.
bool left_button_down();
bool key_down(uint32_t mac_code);
uint64_t modifier_flags();
// The event flag bits of an X event's or query's modifier state.
uint64_t flags_of(uint16_t x_state);

} // namespace pallwick::platform::input
