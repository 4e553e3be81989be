#include "platform/x11_screenshot.hpp"

#include "platform/x11.hpp"

#include <cairo.h>
#include <cstring>
#include <fmt/format.h>
#include <memory>

namespace pallwick::platform::screenshot {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};

} // namespace

std::expected<void, std::string> save_png(const std::filesystem::path& path) {
    auto conn = x11::Connection::open();
    if (!conn) return std::unexpected(conn.error());
    xcb_connection_t* c = conn->get();
    const xcb_screen_t* screen = conn->screen();
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;

    x11::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~uint32_t{0}),
        nullptr));
    if (!image) return std::unexpected(std::string("the X server gave no picture of the screen"));

    // Depth 24 and 32 come as 32 bits a pixel, which is cairo's own layout.
    const auto bytes = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    if (image->depth < 24 || bytes < static_cast<std::size_t>(stride) * height)
        return std::unexpected(fmt::format("can't save a screen of depth {}", image->depth));

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int target_stride = cairo_image_surface_get_stride(surface.get());
    const uint8_t* source = xcb_get_image_data(image.get());
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels + static_cast<std::ptrdiff_t>(row) * target_stride,
                    source + static_cast<std::ptrdiff_t>(row) * stride,
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(surface.get());

    const cairo_status_t written = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (written != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            fmt::format("couldn't write {}: {}", path.string(), cairo_status_to_string(written)));
    return {};
}

} // namespace pallwick::platform::screenshot
