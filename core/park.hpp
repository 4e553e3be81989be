// Parking: windows of hidden workspaces sit in a bottom corner of their display with a single
// pixel still on it, since another program's window cannot be hidden.
#pragma once

#include "core/geometry.hpp"

#include <span>

namespace pallwick::park {

// Top-left corner for a window `width` points wide parked on `display`: bottom right, or
// bottom left when another display adjoins only the right side.
Point position(Rect display, std::span<const Rect> others, int32_t width);

// True when no display shows a strip of the window at least 3 points wide.
bool is_parked(Rect window, std::span<const Rect> displays);

// The window's size held to the area's, centred in the area (halves rounded down): where a
// window with no place of its own on screen comes back to.
Rect centred(Rect window, Rect area);

} // namespace pallwick::park
