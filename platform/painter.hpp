// The one drawing interface: every painter of the programs (the bar and its status item, the
// on-screen panels, the settings window's layout preview) paints through it, in points with
// y growing down. Cairo and pango stand behind it in the programs, recorders in the tests, so
// layout rules can be checked without fonts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::platform {

// A colour with alpha, each part 0 to 1. A bare 0xRRGGBB, the form configuration and
// display lists write colours in, is that colour fully opaque.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;

    constexpr Rgba() = default;
    constexpr Rgba(double red, double green, double blue, double alpha = 1)
        : r(red), g(green), b(blue), a(alpha) {}
    // NOLINTNEXTLINE(google-explicit-constructor): colours are written 0xRRGGBB throughout
    constexpr Rgba(uint32_t rgb)
        : r(((rgb >> 16) & 0xff) / 255.0), g(((rgb >> 8) & 0xff) / 255.0), b((rgb & 0xff) / 255.0) {
    }

    constexpr Rgba with_alpha(double alpha) const { return {r, g, b, alpha}; }
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A rectangle in points, top-left origin, y down.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

enum class Weight : uint8_t { regular = 0, medium = 1, semibold = 2, bold = 3 };
enum class Align : uint8_t { left = 0, centre = 1, right = 2 };

// A font as asked for; an empty family is the system's.
struct FontSpec {
    std::string family;
    double size = 13;
    Weight weight = Weight::regular;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct FontMetrics {
    double cap_height = 0;
    double ascender = 0;
};

struct TextSize {
    double w = 0;
    double h = 0;
    friend bool operator==(const TextSize&, const TextSize&) = default;
};

class Image;
using ImageRef = std::shared_ptr<const Image>;

// A picture in memory: premultiplied ARGB, one 32-bit word per pixel, row by row. Icons come
// as one: a window's `_NET_WM_ICON` pixels, an icon file, the generic glyph.
class Image {
  public:
    // Straight (not premultiplied) ARGB32 words, row by row, as `_NET_WM_ICON` carries them.
    // None when the sizes are not positive or the pixels are fewer than they say.
    static std::expected<ImageRef, std::string> from_argb(int width, int height,
                                                          std::span<const uint32_t> pixels);
    // A PNG or SVG file, by its contents; an SVG is drawn `side` points square, or at its own
    // size when `side` is 0.
    static std::expected<ImageRef, std::string> from_file(const std::filesystem::path& path,
                                                          int side = 0);
    // Pixels already premultiplied, as cairo keeps them.
    static ImageRef from_premultiplied(int width, int height, std::vector<uint32_t> pixels);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint32_t>& pixels() const { return pixels_; }

  private:
    // Only the factories above make one.
    struct Made {};

  public:
    Image(Made, int width, int height, std::vector<uint32_t> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels)) {}

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

// What layout code asks of text before anything is painted.
class Measure {
  public:
    virtual ~Measure() = default;
    // One line, unbounded; widths are not rounded.
    virtual TextSize measure(std::string_view text, const FontSpec& font) = 0;
    // The height of the line laid out `width` wide.
    virtual double text_height(std::string_view text, const FontSpec& font, double width) {
        (void)width;
        return measure(text, font).h;
    }
    virtual FontMetrics metrics(const FontSpec& font) = 0;
};

class Painter : public Measure {
  public:
    // A rectangle with rounded corners (square at radius 0), filled.
    virtual void fill(Box box, double radius, Rgba colour) = 0;
    // The same outline stroked along the box's edges.
    virtual void stroke(Box box, double radius, double line_width, Rgba colour) = 0;
    virtual void line(double x1, double y1, double x2, double y2, double width, Rgba colour) = 0;
    // One line from the box's top, cut with an ellipsis to fit its width, clipped to it.
    virtual void text(std::string_view text, const FontSpec& font, Rgba colour, Box box,
                      Align align) = 0;
    virtual void image(const ImageRef& image, Box box) = 0;
    // The settings gear, filling the box.
    virtual void gear(Box box, Rgba colour) = 0;
};

} // namespace pallwick::platform
