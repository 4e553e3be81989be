// A bitmap in memory with the one painter over it, for tests and benchmarks that check or time
// what a panel draws without a window.
#pragma once

#include "platform/cairo_painter.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace pallwick::testing {

struct PaintedBitmap {
    platform::Bitmap bitmap;
    std::optional<platform::CairoPainter> painter;

    // `width` × `height` points at `scale` pixels a point, transparent.
    PaintedBitmap(double width, double height, double scale = 1) {
        auto made = platform::make_bitmap(width, height, scale);
        if (!made) throw std::runtime_error(made.error());
        bitmap = std::move(*made);
        painter.emplace(bitmap.context.get());
    }
    // 0xAARRGGBB, not premultiplied.
    uint32_t pixel(int x, int y) { return platform::pixel(bitmap, x, y); }
    // Transparent again, for the next frame.
    void clear() {
        cairo_t* cr = bitmap.context.get();
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
};

// A PNG file's picture, to compare with; none when it can't be read.
inline std::optional<platform::Bitmap> read_png(const std::filesystem::path& path) {
    platform::Surface surface(cairo_image_surface_create_from_png(path.c_str()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    const int w = cairo_image_surface_get_width(surface.get());
    const int h = cairo_image_surface_get_height(surface.get());
    platform::Context context(cairo_create(surface.get()));
    return platform::Bitmap{std::move(surface), std::move(context), w, h};
}

} // namespace pallwick::testing
