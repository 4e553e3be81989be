// The status bar's core logic; for now how its band is cut out of a display's usable area.
#pragma once

#include "core/geometry.hpp"

namespace pallwick::bar {

// `area` less a band of `height` points along its top (or bottom); the band never takes
// more than half the area, and a negative height takes nothing.
Rect reserve(Rect area, int32_t height, bool bottom);

} // namespace pallwick::bar
