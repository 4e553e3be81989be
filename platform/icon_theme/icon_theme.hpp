// Application icons named by desktop entries: a name in the icon theme (GTK's lookup, with
// its fallbacks to hicolor and to the legacy pixmaps), or an image file by absolute path,
// decoded to pixels at the size drawn. A library of its own, so that only the programs that
// draw icons load GTK, and the command line never does.
#pragma once

#include "platform/x11_icons.hpp"

#include <optional>
#include <string_view>

namespace pallwick::platform::icon_theme {

// The icon at `size` points square; none when the name finds nothing or the file is no
// picture (or no small regular file).
std::optional<Argb32> load(std::string_view icon, int size);

} // namespace pallwick::platform::icon_theme
