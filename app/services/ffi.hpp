// Small conversions of platform values used across the program: the system's enabled
// shortcuts, the pointer position, and the text and boolean of a property value.
#pragma once

#include "core/geometry.hpp"
#include "core/keys.hpp"
#include "platform/cf_values.hpp"

#include <optional>
#include <string>
#include <vector>

namespace pallwick::mac::ffi {

// Command, Shift, Option and Control: the modifier bits a system shortcut keeps.
inline constexpr uint32_t shortcut_modifier_mask = 0x1B00;

// The enabled system shortcuts as key code and modifier pairs, in the system's order.
std::vector<MacKey> system_shortcuts();
// The pointer in top-left points; none when it cannot be read.
std::optional<Point> cursor();
// The text of a string value; none for no value, another kind, or bytes that are not UTF-8.
std::optional<std::string> text_of(const platform::cf::Value* value);

struct Cf {
    // true or false for a boolean value, none for any other kind.
    static std::optional<bool> to_bool(const platform::cf::Value& value);
};

} // namespace pallwick::mac::ffi
