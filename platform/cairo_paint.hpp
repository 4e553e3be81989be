// Painting with cairo and pango: rounded fills and strokes, lines, one-paragraph text cut with
// an ellipsis (plain text, never markup), icons from PNG files, and PNG encoding. A `Surface`
// is an image in memory or the back buffer of a window; colours are 0xRRGGBB, always opaque.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using cairo_t = struct _cairo;
using cairo_surface_t = struct _cairo_surface;
using PangoLayout = struct _PangoLayout;

namespace pallwick::platform::paint {

// weight: 0 regular, 1 medium, 2 semibold; align: 0 left, 1 centre, 2 right.
struct Run {
    std::string_view text;
    std::string_view family;
    double size = 13;
    int weight = 0;
    uint32_t rgb = 0;
    int align = 0;
};

// Whether fontconfig knows a family of exactly this name (case-insensitive, as fontconfig
// compares names).
bool family_installed(std::string_view family);

// Text as pango will show it: invalid UTF-8 replaced, control characters and line breaks
// shown as spaces, so one run is always one line.
std::string plain_line(std::string_view text);

class Surface {
  public:
    // A transparent ARGB image `w` x `h` pixels.
    static std::expected<Surface, std::string> image(int w, int h);
    // The image of a PNG file.
    static std::expected<Surface, std::string> read_png(const std::string& path);
    Surface(Surface&&) noexcept;
    Surface& operator=(Surface&&) noexcept;
    ~Surface();

    int width() const { return w_; }
    int height() const { return h_; }

    void clear();
    void fill(double x, double y, double w, double h, double radius, uint32_t rgb);
    void stroke(double x, double y, double w, double h, double radius, double width, uint32_t rgb);
    void line(double x1, double y1, double x2, double y2, double width, uint32_t rgb);
    // Width and height of the run laid out on one line, unbounded.
    std::pair<double, double> measure(const Run& run);
    // The height of the run laid out `w` wide; drawing it next at that width lays it out once.
    double height_in(const Run& run, double w);
    // The run laid out `w` wide, cut at its end with an ellipsis, clipped to the rectangle.
    void text(const Run& run, double x, double y, double w, double h);
    // A PNG file scaled into the rectangle; false when it cannot be read.
    bool icon(const std::string& png_path, double x, double y, double w, double h);
    // A generic document glyph in the rectangle.
    void generic_icon(double x, double y, double w, double h);

    // Encoded as PNG; none when cairo fails.
    std::optional<std::vector<uint8_t>> png();
    // 0xAARRGGBB of one pixel of an image surface (unpremultiplied); 0 outside.
    uint32_t pixel(int x, int y);
    cairo_surface_t* raw() const { return surface_; }

  private:
    Surface(cairo_surface_t* surface, int w, int h);
    // One layout reused for every run: making one per run costs a font context each time.
    PangoLayout* layout(const Run& run, double width);
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    PangoLayout* layout_ = nullptr;
    std::string layout_text_;
    int w_ = 0;
    int h_ = 0;
};

} // namespace pallwick::platform::paint
