/*
 * Chooses one image from the list of icons a window publishes. window_icon fetches the property as
 * 32-bit words and nearest_icon walks them image by image, holding a view of the best so far, so
 * pixels are copied once, after the walk.
 */
#include "platform/x11_icons.hpp"

#include <cstdlib>

namespace pallwick::platform::x11 {

namespace {

// Far past any icon drawn, and small enough that width times height cannot overflow.
constexpr uint32_t largest_side = 4096;

} // namespace

std::optional<Argb32> nearest_icon(std::span<const uint32_t> words, int size) {
    std::optional<std::span<const uint32_t>> best;
    uint32_t best_w = 0, best_h = 0;
    const auto distance = [size](uint32_t side) { return std::abs(static_cast<int>(side) - size); };
    for (size_t at = 0; at + 2 <= words.size();) {
        const uint32_t w = words[at], h = words[at + 1];
        if (w == 0 || h == 0 || w > largest_side || h > largest_side) break;
        const size_t count = size_t(w) * size_t(h);
        // The loop condition has ensured that two words remain, so the subtraction cannot wrap
        // below zero.
        if (words.size() - at - 2 < count) break;
        const uint32_t side = std::max(w, h);
        const uint32_t best_side = std::max(best_w, best_h);
        // For a size of 32, sides 24 and 40 are both 8 away and 40 wins; of two images with equal
        // sides the first stays.
        if (!best || distance(side) < distance(best_side) ||
            (distance(side) == distance(best_side) && side > best_side)) {
            best = words.subspan(at + 2, count);
            best_w = w;
            best_h = h;
        }
        at += 2 + count;
    }
    if (!best) return std::nullopt;
    return Argb32{static_cast<int>(best_w), static_cast<int>(best_h),
                  std::vector<uint32_t>(best->begin(), best->end())};
}

std::optional<Argb32> window_icon(Connection& conn, xcb_window_t window, int size) {
    const auto words = property_u32(conn, window, conn.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL);
    if (!words) return std::nullopt;
    return nearest_icon(*words, size);
}

} // namespace pallwick::platform::x11
