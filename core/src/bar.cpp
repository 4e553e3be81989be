#include "core/bar.hpp"

#include <algorithm>
#include <limits>

namespace pallwick::bar {

Rect reserve(Rect area, int32_t height, bool bottom) {
    // An area of negative height has no room to give.
    const int32_t half = std::max(area.h / 2, 0);
    const int32_t cut = std::clamp(height, 0, half);
    const int64_t top = bottom ? int64_t{area.y} : int64_t{area.y} + cut;
    return Rect{area.x,
                static_cast<int32_t>(std::min<int64_t>(top, std::numeric_limits<int32_t>::max())),
                area.w, area.h - cut};
}

} // namespace pallwick::bar
