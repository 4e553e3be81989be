/*
 * Shrinks or grows rectangles and turns direction names into values, answering an unknown name
 * with an error text.
 */
#include "core/geometry.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace pallwick {

Rect Rect::inset(int32_t d) const {
    // Doubling in 64 bits cannot overflow; w 10 with d 6 gives 1, not -2.
    const int64_t d2 = int64_t{d} * 2;
    return Rect{saturate(int64_t{x} + d), saturate(int64_t{y} + d),
                saturate(std::max<int64_t>(int64_t{w} - d2, 1)),
                saturate(std::max<int64_t>(int64_t{h} - d2, 1))};
}

std::expected<Direction, std::string> direction_from_str(std::string_view text) {
    if (auto d = enum_from_name<Direction>(text)) return *d;
    return std::unexpected(fmt::format("`{}` is not a direction (left, right, up, down)", text));
}

} // namespace pallwick
