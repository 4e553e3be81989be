/*
 * Works out where a hidden window is parked, tells whether a window is parked, and centres one
 * that comes back. position leaves a single pixel on the display, an overlap is_parked still
 * counts as parked. Edge sums are done in 64 bits so that coordinates near the int32_t limits do
 * not overflow.
 */
#include "core/park.hpp"

#include <algorithm>

namespace pallwick::park {

namespace {

bool any_contains(std::span<const Rect> frames, int64_t px, int64_t py) {
    return std::ranges::any_of(frames, [&](const Rect& f) { return f.contains(px, py); });
}

// A strip this narrow is no more than the parking corner itself.
constexpr int64_t least_visible_width = 3;

} // namespace

Point position(Rect display, std::span<const Rect> others, int32_t width) {
    const int64_t right = int64_t{display.x} + display.w;
    const int64_t bottom = int64_t{display.y} + display.h;
    const bool right_blocked =
        any_contains(others, right, bottom - 1) || any_contains(others, right - 1, bottom);
    const bool left_blocked = any_contains(others, int64_t{display.x} - 1, bottom - 1) ||
                              any_contains(others, display.x, bottom);
    // Going left, the window's last column lands on the display's first: with display.x 0 and
    // width 800 this gives -799. When both sides are blocked the right corner is used.
    const int64_t x =
        right_blocked && !left_blocked ? int64_t{display.x} + 1 - std::max(width, 1) : right - 1;
    return Point{saturate(x), saturate(bottom - 1)};
}

bool is_parked(Rect window, std::span<const Rect> displays) {
    for (const Rect& f : displays) {
        // The overlap on each axis; zero or less means the two are apart. With no displays the
        // answer is true.
        const int64_t across =
            std::min(int64_t{window.x} + window.w, int64_t{f.x} + f.w) - std::max(window.x, f.x);
        const int64_t down =
            std::min(int64_t{window.y} + window.h, int64_t{f.y} + f.h) - std::max(window.y, f.y);
        if (across >= least_visible_width && down > 0) return false;
    }
    return true;
}

Rect centred(Rect window, Rect area) {
    const int32_t w = std::min(window.w, area.w);
    const int32_t h = std::min(window.h, area.h);
    const auto start = [](int32_t from, int32_t length, int32_t size) {
        const int64_t spare = int64_t{length} - size;
        return saturate(from + (spare >= 0 ? spare / 2 : (spare - 1) / 2));
    };
    return Rect{start(area.x, area.w, w), start(area.y, area.h, h), w, h};
}

} // namespace pallwick::park
