// The screenshot scripts/run saves, with the window manager and its bar running as there.
#include "tests/support/x11/window_manager_rig.hpp"

#include <cairo.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace pallwick {
namespace {

class Screenshot : public testing::WindowManagerSuite {};

// Taken once the bar has painted: its band shows more than the one colour of a window not
// yet drawn.
TEST_F(Screenshot, WaitsForTheBarToBeDrawn) {
    start();
    const auto shot = dir.path() / "shot.png";
    const auto run = testing::run_captured(testing::built("tools/screenshot"),
                                           {"--after", "pallwick bar", shot.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
        cairo_image_surface_create_from_png(shot.c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    std::set<uint32_t> colours;
    // The band along the top of the main display, where the bar stands by default.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 1280; ++x)
            colours.insert(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xffffffu);
    EXPECT_GT(colours.size(), 1u) << "the bar's band was empty";
}

} // namespace
} // namespace pallwick
