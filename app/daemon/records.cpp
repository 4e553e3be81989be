/*
 * Compares two rectangles by their edges, so x 0 with width 100 still matches x -1 with width 103.
 */
#include "app/daemon/records.hpp"

namespace pallwick::mac::daemon {

namespace {

constexpr int64_t tolerance = 2;

bool close(int64_t a, int64_t b) {
    return (a > b ? a - b : b - a) <= tolerance;
}

} // namespace

bool near_equal(Rect a, Rect b) {
    return close(a.x, b.x) && close(a.y, b.y) && close(int64_t{a.x} + a.w, int64_t{b.x} + b.w) &&
           close(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
}

} // namespace pallwick::mac::daemon
