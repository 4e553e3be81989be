// macOS virtual key codes to X keysyms and back: the stand-in keyboard table through which
// hotkeys given as macOS key codes are grabbed, and X key events reported as macOS codes.
#pragma once

#include <cstdint>
#include <optional>

namespace pallwick::platform::keymap {

// The X keysym of a macOS key code; none for a code the table lacks.
std::optional<uint32_t> keysym_of(uint32_t mac_code);
// The macOS key code of an X keysym; upper-case Latin letters count as their lower case.
std::optional<uint32_t> mac_code_of(uint32_t keysym);

} // namespace pallwick::platform::keymap
