#include "core/bar.hpp"

#include <gtest/gtest.h>

using namespace pallwick;

TEST(BarReserve, CutsTheBandButNeverMoreThanHalf) {
    struct Case {
        const char* name;
        Rect area;
        int32_t height;
        bool bottom;
        Rect expected;
    };
    const Rect area{0, 25, 1440, 875};
    const Case cases[] = {
        {"top", area, 30, false, {0, 55, 1440, 845}},
        {"bottom", area, 30, true, {0, 25, 1440, 845}},
        {"taller than half, top", area, 1000, false, {0, 462, 1440, 438}},
        {"taller than half, bottom", area, 1000, true, {0, 25, 1440, 438}},
        {"negative height", area, -5, false, area},
        {"zero height", area, 0, true, area},
        {"empty area", {0, 0, 1440, 0}, 30, false, {0, 0, 1440, 0}},
        {"area of negative height", {0, 0, 1440, -10}, 30, false, {0, 0, 1440, -10}},
        {"top at the coordinate limit",
         {0, INT32_MAX - 5, 10, 100},
         30,
         false,
         {0, INT32_MAX, 10, 70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar::reserve(c.area, c.height, c.bottom), c.expected);
    }
}
