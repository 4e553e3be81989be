/*
 * Fills and outlines rounded rectangles and paints lines of text, on a borrowed cairo context or
 * on an image held in memory. A shape becomes a path, the colour becomes the context's source, and
 * the fill or stroke then uses both, so the source stays changed after a call. Text shares one
 * pango layout per painter, loaded again for each measurement or drawing. The image owns its
 * surface, context and painter, and pixel reads and PNG output take from that surface.
 */
#include "platform/cairo_preview.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <fmt/format.h>
#include <glib-object.h>
#include <numbers>
#include <pango/pangocairo.h>

namespace pallwick::platform::preview_paint {
namespace {

void set_colour(cairo_t* cr, const Rgba& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// A rectangle with quarter-circle corners, the radius held to half the shorter side.
void rounded_path(cairo_t* cr, double x, double y, double w, double h, double radius) {
    // A 40 by 10 box with radius 8 gets 5, so its short ends become half circles. Neither w nor h
    // may be negative, since std::clamp needs an upper bound of at least 0.
    const double r = std::clamp(radius, 0.0, std::min(w, h) / 2);
    constexpr double quarter = std::numbers::pi / 2;
    // Drops any current point, such as the one text() sets, which the first arc would otherwise
    // join with a line.
    cairo_new_sub_path(cr);
    // With y pointing down, angles grow clockwise: the arcs go top right, bottom right, bottom
    // left, top left, and cairo draws each straight side by joining one arc to the next.
    cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

} // namespace

Painter::Painter(_cairo* context) : cr_(context) {}
Painter::~Painter() = default;

void Painter::LayoutFree::operator()(_PangoLayout* layout) const noexcept {
    g_object_unref(layout);
}

void Painter::fill_rounded(double x, double y, double w, double h, double radius,
                           const Rgba& colour) {
    rounded_path(cr_, x, y, w, h, radius);
    set_colour(cr_, colour);
    cairo_fill(cr_);
}

void Painter::stroke_rounded(double x, double y, double w, double h, double radius,
                             const Rgba& colour, double line_width) {
    rounded_path(cr_, x, y, w, h, radius);
    set_colour(cr_, colour);
    cairo_set_line_width(cr_, line_width);
    cairo_stroke(cr_);
}

// Loads the shared layout, first bringing it in line with the context's present transform. The
// painter keeps ownership and the next call overwrites the contents, so use the result before
// asking again.
PangoLayout* Painter::layout(std::string_view text, std::string_view family, double size) {
    if (!layout_)
        layout_.reset(pango_cairo_create_layout(cr_));
    else
        pango_cairo_update_layout(cr_, layout_.get());
    PangoFontDescription* font = pango_font_description_new();
    const std::string name(family);
    pango_font_description_set_family(font, name.c_str());
    // Points are the context's units, as in the rest of the drawing.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font);
    // The layout keeps its own copy of the description, so this one can go.
    pango_font_description_free(font);
    pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
    return layout_.get();
}

TextSize Painter::measure(std::string_view text, std::string_view family, double size) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout(text, family, size), nullptr, &logical);
    // Pango counts in 1/1024 of a unit: a logical width of 20480 is 20 points.
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

void Painter::text(std::string_view text, std::string_view family, double size, const Rgba& colour,
                   double x, double y) {
    PangoLayout* l = layout(text, family, size);
    set_colour(cr_, colour);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
}

void Image::SurfaceFree::operator()(_cairo_surface* surface) const noexcept {
    cairo_surface_destroy(surface);
}

void Image::ContextFree::operator()(_cairo* context) const noexcept {
    cairo_destroy(context);
}

// Members are built in declaration order, each from the one before: sizes, surface, context,
// painter. Sizes below 1 are raised, so 0 by 20 gives a 1 by 20 image.
Image::Image(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      cr_(cairo_create(surface_.get())), painter_(cr_.get()) {}

std::array<uint8_t, 4> Image::pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    // Pending drawing must reach memory before the bytes are read directly.
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    if (data == nullptr) return {0, 0, 0, 0};
    const int stride = cairo_image_surface_get_stride(surface_.get());
    uint32_t argb = 0;
    // Cairo stores a pixel as one 32-bit number in the machine's byte order, so copying it whole
    // lets the shifts below work on either order. Rows are stride bytes apart, which may exceed 4
    // times the width.
    std::copy_n(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4,
                reinterpret_cast<unsigned char*>(&argb));
    const auto a = static_cast<uint8_t>(argb >> 24);
    // Undoes premultiplication, rounding to nearest: a stored 64 at alpha 128 gives (64 * 255 +
    // 64) / 128 = 128. Alpha 0 is answered apart to avoid dividing by zero.
    const auto unpremultiply = [a](uint32_t v) {
        return a == 0 ? uint8_t{0}
                      : static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255 + a / 2) / a));
    };
    return {unpremultiply((argb >> 16) & 0xff), unpremultiply((argb >> 8) & 0xff),
            unpremultiply(argb & 0xff), a};
}

std::expected<void, std::string> Image::write_png(const std::filesystem::path& path) {
    const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            fmt::format("couldn't write {}: {}", path.string(), cairo_status_to_string(status)));
    return {};
}

} // namespace pallwick::platform::preview_paint
