// The painter over cairo and pango, the font check the bar's theme asks, and the image
// surfaces and PNG files that previews are painted into.
#pragma once

#include "platform/painter.hpp"

#include <cairo.h>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace pallwick::platform {

// Whether fontconfig knows the family by that exact name (letter case aside).
bool font_installed(std::string_view family);

class CairoPainter final : public Painter {
  public:
    // Paints on `cr`, which the caller keeps alive; one point is one user-space unit.
    explicit CairoPainter(cairo_t* cr);
    ~CairoPainter() override;
    CairoPainter(const CairoPainter&) = delete;
    CairoPainter& operator=(const CairoPainter&) = delete;

    void fill_rect(Box box, Rgba colour) override;
    void fill_rounded(Box box, double radius, Rgba colour) override;
    void stroke_rounded(Box box, double radius, double line_width, Rgba colour) override;
    double measure(std::string_view text, const FontSpec& font) override;
    FontMetrics metrics(const FontSpec& font) override;
    void text_at(std::string_view text, const FontSpec& font, Rgba colour, double x,
                 double y) override;
    void text_in(std::string_view text, const FontSpec& font, Rgba colour, Box box) override;
    ImageRef load_icon(const std::string& path) override;
    void image(const ImageRef& image, Box box) override;
    Box gear_size(double point_size) override;
    void gear(Box box, Rgba colour) override;

  private:
    PangoLayout* layout_for(std::string_view text, const FontSpec& font);

    using FontKey = std::tuple<std::string, double, bool>;
    cairo_t* cr_;
    PangoLayout* layout_;
    std::map<FontKey, PangoFontDescription*> fonts_;
    std::map<FontKey, FontMetrics> metrics_;
};

// The icon of an application bundle (its Info.plist's icon file, a PNG under Resources),
// else the generic icon; never null.
ImageRef bundle_icon(const std::filesystem::path& bundle);
// A rounded grey tile, for applications without an icon of their own.
ImageRef generic_icon();

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// An image surface of width × scale by height × scale pixels, with a context scaled so
// that one unit is one point.
struct Bitmap {
    Surface surface;
    Context context;
    int64_t pixel_width = 0;
    int64_t pixel_height = 0;
};

// Pixel sizes rounded half away from zero; not-a-number counts as 0.
std::expected<Bitmap, std::string> make_bitmap(double width, double height, double scale);

// Encodes the bitmap and writes it over the file at `path`.
std::expected<void, std::string> write_png(Bitmap& bitmap, const std::filesystem::path& path);

} // namespace pallwick::platform
