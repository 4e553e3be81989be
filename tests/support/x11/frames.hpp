// What the end-to-end tests ask of the frames X reports for a client's windows.
#pragma once

#include "core/geometry.hpp"

#include <cstddef>
#include <vector>

namespace pallwick::testing {

using Frames = std::vector<Rect>;

inline bool inside(Rect r, Rect area) {
    return r.x >= area.x && r.y >= area.y && r.x + r.w <= area.x + area.w &&
           r.y + r.h <= area.y + area.h;
}

inline bool overlap(Rect a, Rect b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Every frame inside the area and none over another.
inline bool tiled_in(const Frames& frames, Rect area) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!inside(frames[i], area)) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (overlap(frames[i], frames[j])) return false;
    }
    return true;
}

} // namespace pallwick::testing
