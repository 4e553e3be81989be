// Painting on a cairo context with pango text: the few shapes the settings window's layout
// previews draw, and an image surface to draw them off screen (tests, benchmarks, PNGs).
// Apart from the panels' painting because a preview needs translucent colours and draws on
// a context its window owns.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct _cairo;
struct _cairo_surface;
struct _PangoLayout;

namespace pallwick::platform::preview_paint {

// A colour with alpha, each part 0 to 1.
struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct TextSize {
    double w = 0;
    double h = 0;
};

// Draws on a context that someone else owns (a widget's, or an image's).
class Painter {
  public:
    explicit Painter(_cairo* context);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void fill_rounded(double x, double y, double w, double h, double radius, const Rgba& colour);
    void stroke_rounded(double x, double y, double w, double h, double radius, const Rgba& colour,
                        double line_width);
    // The size of one line of text in `family` at `size` points.
    TextSize measure(std::string_view text, std::string_view family, double size);
    // One line of text with its top-left corner at (x, y).
    void text(std::string_view text, std::string_view family, double size, const Rgba& colour,
              double x, double y);

  private:
    struct LayoutFree {
        void operator()(_PangoLayout* layout) const noexcept;
    };
    _PangoLayout* layout(std::string_view text, std::string_view family, double size);

    _cairo* cr_;
    std::unique_ptr<_PangoLayout, LayoutFree> layout_; // made on the first text
};

// An ARGB image with its own context, cleared to transparent.
class Image {
  public:
    Image(int width, int height);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    Painter& painter() { return painter_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel as 8-bit red, green, blue and alpha, not premultiplied.
    std::array<uint8_t, 4> pixel(int x, int y);
    std::expected<void, std::string> write_png(const std::filesystem::path& path);

  private:
    struct SurfaceFree {
        void operator()(_cairo_surface* surface) const noexcept;
    };
    struct ContextFree {
        void operator()(_cairo* context) const noexcept;
    };

    int width_;
    int height_;
    std::unique_ptr<_cairo_surface, SurfaceFree> surface_;
    std::unique_ptr<_cairo, ContextFree> cr_;
    Painter painter_;
};

} // namespace pallwick::platform::preview_paint
