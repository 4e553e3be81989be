// Window icons as clients publish them in _NET_WM_ICON: the image whose size is nearest the
// one drawn.
#pragma once

#include "platform/x11.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pallwick::platform {

// Pixels as _NET_WM_ICON and icon themes give them: 0xAARRGGBB, not premultiplied, row by
// row.
struct Argb32 {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    friend bool operator==(const Argb32&, const Argb32&) = default;
};

} // namespace pallwick::platform

namespace pallwick::platform::x11 {

// The image of a _NET_WM_ICON value (width, height, then the pixels, image after image) whose
// larger side is nearest `size`, a larger one winning a tie; none when no whole image is
// there. A value cut short or claiming more than it holds ends the list there.
std::optional<Argb32> nearest_icon(std::span<const uint32_t> words, int size);

// The window's _NET_WM_ICON nearest `size`; none without one.
std::optional<Argb32> window_icon(Connection& conn, xcb_window_t window, int size);

} // namespace pallwick::platform::x11
