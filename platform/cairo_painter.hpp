// The painter over cairo and pango, on any cairo context (a window's image, a bitmap, a
// widget's); the icons of application bundles and files; and the bitmaps and PNG files that
// previews, dumps and tests paint into.
#pragma once

#include "platform/cairo_text.hpp"
#include "platform/painter.hpp"

#include <cairo.h>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pallwick::platform {

class CairoPainter final : public Painter {
  public:
    // Paints on `cr`, which the caller keeps alive; one point is one user-space unit.
    explicit CairoPainter(cairo_t* cr) : cr_(cr), layout_(cr) {}

    TextSize measure(std::string_view text, const FontSpec& font) override;
    double text_height(std::string_view text, const FontSpec& font, double width) override;
    FontMetrics metrics(const FontSpec& font) override;
    void fill(Box box, double radius, Rgba colour) override;
    void stroke(Box box, double radius, double line_width, Rgba colour) override;
    void line(double x1, double y1, double x2, double y2, double width, Rgba colour) override;
    void text(std::string_view text, const FontSpec& font, Rgba colour, Box box,
              Align align) override;
    void image(const ImageRef& image, Box box) override;
    void gear(Box box, Rgba colour) override;

  private:
    cairo_t* cr_;
    text::Layout layout_;
};

// The icon of an application bundle (its Info.plist's icon file, a PNG under Resources), or
// the file itself when it is a PNG or SVG; else the generic icon. Never null.
ImageRef file_icon(const std::filesystem::path& path);
// A rounded grey tile, for applications and files without an icon of their own.
ImageRef generic_icon();

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// A transparent image surface of width × scale by height × scale pixels, with a context
// scaled so that one unit is one point.
struct Bitmap {
    Surface surface;
    Context context;
    int64_t pixel_width = 0;
    int64_t pixel_height = 0;
};

// Pixel sizes rounded half away from zero; not-a-number counts as 0.
std::expected<Bitmap, std::string> make_bitmap(double width, double height, double scale);

// The bitmap encoded as PNG; none when cairo fails.
std::optional<std::vector<uint8_t>> encode_png(Bitmap& bitmap);
// Encodes the bitmap and writes it over the file at `path`.
std::expected<void, std::string> write_png(Bitmap& bitmap, const std::filesystem::path& path);

// 0xAARRGGBB of one pixel (not premultiplied); 0 outside.
uint32_t pixel(Bitmap& bitmap, int x, int y);

} // namespace pallwick::platform
