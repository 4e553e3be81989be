// The few drawing steps the status bar's view and glyph need, in points with y growing down.
// Cairo and pango stand behind it in the programs, a recorder in the tests, so layout rules
// can be checked without fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::platform {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

struct FontSpec {
    std::string family;
    double size = 13;
    bool bold = false;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct FontMetrics {
    double cap_height = 0;
    double ascender = 0;
};

// A decoded picture: premultiplied ARGB, one 32-bit word per pixel, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};
using ImageRef = std::shared_ptr<const Image>;

class Painter {
  public:
    virtual ~Painter() = default;

    virtual void fill_rect(Box box, Rgba colour) = 0;
    virtual void fill_rounded(Box box, double radius, Rgba colour) = 0;
    virtual void stroke_rounded(Box box, double radius, double line_width, Rgba colour) = 0;

    // Widths are not rounded.
    virtual double measure(std::string_view text, const FontSpec& font) = 0;
    virtual FontMetrics metrics(const FontSpec& font) = 0;
    // The text's first line with its top at `y`.
    virtual void text_at(std::string_view text, const FontSpec& font, Rgba colour, double x,
                         double y) = 0;
    // One line cut with an ellipsis to fit the box's width.
    virtual void text_in(std::string_view text, const FontSpec& font, Rgba colour, Box box) = 0;

    // The application icon at `path`, or the generic one; never null.
    virtual ImageRef load_icon(const std::string& path) = 0;
    virtual void image(const ImageRef& image, Box box) = 0;

    // The settings gear at a point size: its size, then drawing it into a box.
    virtual Box gear_size(double point_size) = 0;
    virtual void gear(Box box, Rgba colour) = 0;
};

} // namespace pallwick::platform
