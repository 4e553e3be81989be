// The window manager's own records of each window, beside the model: what the accessibility
// thread last described, where a window out of sight belongs, and what was last asked of a
// window; plus the tolerance by which a reported frame counts as where it was put.
#pragma once

#include "core/geometry.hpp"
#include "core/model.hpp"
#include "core/rules.hpp"

#include <cstdint>
#include <optional>

namespace pallwick::mac::daemon {

// The last description of a window, managed or not.
struct Known {
    WindowFacts facts;
    Rect frame;
    uint32_t pid = 0;
};

// A managed window that went out of sight, so that it comes back to its place.
struct Away {
    std::optional<Home> home;
    bool floating = false;
    std::optional<Rect> parked; // the frame to restore, when it was parked as it left

    friend bool operator==(const Away&, const Away&) = default;
};

// What was last asked of a window: a tile frame, shown where it is, or parked.
struct Applied {
    enum class Kind : uint8_t { Tiled, Shown, Parked };
    Kind kind = Kind::Shown;
    Rect rect; // the tile (Tiled) or the frame to restore (Parked)

    static Applied tiled(Rect r) { return {Kind::Tiled, r}; }
    static Applied shown() { return {Kind::Shown, {}}; }
    static Applied parked(Rect restore) { return {Kind::Parked, restore}; }

    friend bool operator==(const Applied&, const Applied&) = default;
};

// Every edge (left, top, right, bottom) within 2 points; sums in 64 bits.
bool near_equal(Rect a, Rect b);

} // namespace pallwick::mac::daemon
