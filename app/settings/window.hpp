// The settings window described once as data: its tabs and the rows below them, with every
// control's name, kind and label. The window toolkit builds it, and so does the tests' fake.
#pragma once

#include "platform/controls.hpp"

#include <array>

namespace pallwick::mac::settings {

platform::controls::WindowLayout window_layout();

// One layout preview of the Layouts tab: its drawing's size in points (the view adds the
// band for the off-screen note below it).
struct PreviewSlot {
    platform::controls::Id id;
    double width;
    double height;
    bool clickable;
};

// The large preview, then the thumbnails of 1 to 6 windows.
inline constexpr std::array<PreviewSlot, 7> preview_slots = {{
    {platform::controls::Id::preview, 400, 216, false},
    {platform::controls::Id::thumb_1, 124, 64, true},
    {platform::controls::Id::thumb_2, 124, 64, true},
    {platform::controls::Id::thumb_3, 124, 64, true},
    {platform::controls::Id::thumb_4, 124, 64, true},
    {platform::controls::Id::thumb_5, 124, 64, true},
    {platform::controls::Id::thumb_6, 124, 64, true},
}};

} // namespace pallwick::mac::settings
