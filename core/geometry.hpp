// Rectangles in screen points (origin top left, y down) and the four directions.
#pragma once

#include "core/enum_names.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pallwick {

// Brings a 64-bit intermediate back into a coordinate's 32 bits, holding at the ends.
constexpr int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    // Left and top edges belong to the rectangle, right and bottom edges do not.
    constexpr bool contains(int64_t px, int64_t py) const {
        return px >= x && px < int64_t{x} + w && py >= y && py < int64_t{y} + h;
    }
    // Moves every edge inwards by d (outwards when negative); sizes stay at least 1.
    Rect inset(int32_t d) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// A point in screen points, such as the top-left corner a window is moved to.
struct Point {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

enum class Direction : uint8_t { left, right, up, down };

template <> struct EnumNames<Direction> {
    static constexpr std::array<std::string_view, 4> names{"left", "right", "up", "down"};
};

std::expected<Direction, std::string> direction_from_str(std::string_view text);

} // namespace pallwick
