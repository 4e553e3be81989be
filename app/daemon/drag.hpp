// Telling the user's drags and resizes from an application moving its own tile.
#pragma once

#include "core/geometry.hpp"

#include <chrono>
#include <cstdint>

namespace pallwick::mac::daemon {

inline constexpr int64_t pointer_margin = 24;  // around a window, the pointer counts as on it
inline constexpr int64_t move_tolerance = 8;   // a size change within this is a move
inline constexpr int64_t top_edge_pull = 8;    // a drop this close below a top edge maximises
inline constexpr uint8_t max_replacements = 3; // an application's moves put back in a row
inline constexpr auto replacement_span = std::chrono::seconds(5);
inline constexpr uint32_t drag_poll_ms = 40;

// The point lies in `a` or `b` grown by 24 points on every side; sums in 64 bits.
bool pointer_near(Rect a, Rect b, int64_t px, int64_t py);

} // namespace pallwick::mac::daemon
