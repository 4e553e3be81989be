#include "platform/cairo_painter.hpp"

#include "platform/plist.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <numbers>
#include <pango/pangocairo.h>
#include <unistd.h>

namespace pallwick::platform {
namespace {

void set_colour(cairo_t* cr, Rgba c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void rounded_path(cairo_t* cr, Box box, double radius) {
    const double r = std::clamp(radius, 0.0, std::min(box.w, box.h) / 2);
    const double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, box.x + box.w - r, box.y + r, r, -pi / 2, 0);
    cairo_arc(cr, box.x + box.w - r, box.y + box.h - r, r, 0, pi / 2);
    cairo_arc(cr, box.x + r, box.y + box.h - r, r, pi / 2, pi);
    cairo_arc(cr, box.x + r, box.y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

bool drawable(Box box) {
    return box.w > 0 && box.h > 0 && std::isfinite(box.w) && std::isfinite(box.h);
}

// A copy of an ARGB32 surface's pixels; none when it is unusable.
ImageRef image_of(cairo_surface_t* surface) {
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    if (width <= 0 || height <= 0 || !data) return nullptr;
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    image->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        std::memcpy(&image->pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)],
                    data + static_cast<std::ptrdiff_t>(row) * stride,
                    static_cast<std::size_t>(width) * 4);
    return image;
}

ImageRef png_image(const std::filesystem::path& file) {
    const Surface surface(cairo_image_surface_create_from_png(file.c_str()));
    return image_of(surface.get());
}

} // namespace

bool font_installed(std::string_view family) {
    if (family.empty() || !FcInit()) return false;
    const std::string name(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

CairoPainter::CairoPainter(cairo_t* cr) : cr_(cr), layout_(pango_cairo_create_layout(cr)) {
    // Widths must not depend on the scale, so that a preview matches the panel.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout_);
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
}

CairoPainter::~CairoPainter() {
    for (auto& [key, description] : fonts_)
        pango_font_description_free(description);
    g_object_unref(layout_);
}

PangoLayout* CairoPainter::layout_for(std::string_view text, const FontSpec& font) {
    const FontKey key{font.family, font.size, font.bold};
    auto found = fonts_.find(key);
    if (found == fonts_.end()) {
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(description, font.family.c_str());
        pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
        pango_font_description_set_weight(description,
                                          font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        found = fonts_.emplace(key, description).first;
    }
    pango_layout_set_font_description(layout_, found->second);
    pango_layout_set_text(layout_, text.data(),
                          static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)));
    pango_layout_set_width(layout_, -1);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    return layout_;
}

void CairoPainter::fill_rect(Box box, Rgba colour) {
    if (!drawable(box)) return;
    set_colour(cr_, colour);
    cairo_rectangle(cr_, box.x, box.y, box.w, box.h);
    cairo_fill(cr_);
}

void CairoPainter::fill_rounded(Box box, double radius, Rgba colour) {
    if (!drawable(box)) return;
    set_colour(cr_, colour);
    rounded_path(cr_, box, radius);
    cairo_fill(cr_);
}

void CairoPainter::stroke_rounded(Box box, double radius, double line_width, Rgba colour) {
    if (!drawable(box)) return;
    set_colour(cr_, colour);
    cairo_set_line_width(cr_, line_width);
    rounded_path(cr_, box, radius);
    cairo_stroke(cr_);
}

double CairoPainter::measure(std::string_view text, const FontSpec& font) {
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout_for(text, font), &width, &height);
    return static_cast<double>(width) / PANGO_SCALE;
}

FontMetrics CairoPainter::metrics(const FontSpec& font) {
    const FontKey key{font.family, font.size, font.bold};
    if (const auto found = metrics_.find(key); found != metrics_.end()) return found->second;
    PangoLayout* layout = layout_for("H", font);
    FontMetrics out;
    out.ascender = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    out.cap_height = font.size * 0.7; // when the font has no cap-height entry
    PangoFont* loaded = pango_context_load_font(pango_layout_get_context(layout), fonts_.at(key));
    if (loaded) {
        hb_font_t* hb = pango_font_get_hb_font(loaded);
        hb_position_t cap = 0;
        int x_scale = 0;
        int y_scale = 0;
        if (hb) hb_font_get_scale(hb, &x_scale, &y_scale);
        if (hb && y_scale > 0 && hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap))
            out.cap_height = static_cast<double>(cap) / y_scale * font.size;
        g_object_unref(loaded);
    }
    metrics_.emplace(key, out);
    return out;
}

void CairoPainter::text_at(std::string_view text, const FontSpec& font, Rgba colour, double x,
                           double y) {
    PangoLayout* layout = layout_for(text, font);
    set_colour(cr_, colour);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
}

void CairoPainter::text_in(std::string_view text, const FontSpec& font, Rgba colour, Box box) {
    if (!drawable(box)) return;
    PangoLayout* layout = layout_for(text, font);
    pango_layout_set_width(layout, static_cast<int>(std::min(box.w * PANGO_SCALE, 1e9)));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_save(cr_);
    cairo_rectangle(cr_, box.x, box.y, box.w, box.h);
    cairo_clip(cr_);
    set_colour(cr_, colour);
    cairo_move_to(cr_, box.x, box.y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
}

ImageRef CairoPainter::load_icon(const std::string& path) {
    return bundle_icon(path);
}

void CairoPainter::image(const ImageRef& image, Box box) {
    if (!image || image->width <= 0 || image->height <= 0 || !drawable(box)) return;
    const Surface surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image->pixels.data())),
        CAIRO_FORMAT_ARGB32, image->width, image->height, image->width * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr_);
    cairo_translate(cr_, box.x, box.y);
    cairo_scale(cr_, box.w / image->width, box.h / image->height);
    cairo_set_source_surface(cr_, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

Box CairoPainter::gear_size(double point_size) {
    return {0, 0, point_size, point_size};
}

void CairoPainter::gear(Box box, Rgba colour) {
    if (!drawable(box)) return;
    constexpr int teeth = 8;
    const double pi = std::numbers::pi;
    const double cx = box.x + box.w / 2;
    const double cy = box.y + box.h / 2;
    const double outer = std::min(box.w, box.h) / 2;
    const double inner = outer * 0.74;
    cairo_save(cr_);
    set_colour(cr_, colour);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr_);
    // Each tooth spans a third of its sector at the rim, flaring a little at the root.
    for (int i = 0; i < teeth; ++i) {
        const double mid = 2 * pi * i / teeth;
        const double half = pi / teeth;
        const double points[4][2] = {{inner, mid - half * 0.55},
                                     {outer, mid - half * 0.35},
                                     {outer, mid + half * 0.35},
                                     {inner, mid + half * 0.55}};
        for (const auto& [radius, angle] : points) {
            const double x = cx + radius * std::cos(angle);
            const double y = cy + radius * std::sin(angle);
            cairo_has_current_point(cr_) ? cairo_line_to(cr_, x, y) : cairo_move_to(cr_, x, y);
        }
        cairo_arc(cr_, cx, cy, inner, mid + half * 0.55, mid + 2 * half - half * 0.55);
    }
    cairo_close_path(cr_);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, cx, cy, outer * 0.32, 0, 2 * pi);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

ImageRef bundle_icon(const std::filesystem::path& bundle) {
    const auto info = plist::read_file(bundle / "Contents" / "Info.plist");
    if (info) {
        for (const char* key : {"CFBundleIconFile", "CFBundleIconName"}) {
            const auto found = info->find(key);
            if (found == info->end() || found->second.empty() ||
                found->second.find('/') != std::string::npos)
                continue;
            auto file = bundle / "Contents" / "Resources" / found->second;
            if (file.extension() != ".png") file += ".png";
            if (auto image = png_image(file)) return image;
        }
    }
    return generic_icon();
}

ImageRef generic_icon() {
    static const ImageRef icon = [] {
        const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32));
        const Context cr(cairo_create(surface.get()));
        rounded_path(cr.get(), {2, 2, 28, 28}, 6);
        cairo_set_source_rgba(cr.get(), 0.55, 0.58, 0.62, 1);
        cairo_fill(cr.get());
        rounded_path(cr.get(), {8, 8, 16, 16}, 3);
        cairo_set_source_rgba(cr.get(), 0.85, 0.87, 0.9, 1);
        cairo_fill(cr.get());
        return image_of(surface.get());
    }();
    return icon;
}

std::expected<Bitmap, std::string> make_bitmap(double width, double height, double scale) {
    const auto pixels = [](double value) -> int64_t {
        if (std::isnan(value)) return 0;
        const double rounded = std::round(value);
        if (rounded >= 9.2e18) return INT64_MAX;
        if (rounded <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(rounded);
    };
    Bitmap bitmap;
    bitmap.pixel_width = pixels(width * scale);
    bitmap.pixel_height = pixels(height * scale);
    if (bitmap.pixel_width <= 0 || bitmap.pixel_height <= 0 || bitmap.pixel_width > INT_MAX ||
        bitmap.pixel_height > INT_MAX)
        return std::unexpected("couldn't make a bitmap");
    bitmap.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                    static_cast<int>(bitmap.pixel_width),
                                                    static_cast<int>(bitmap.pixel_height)));
    if (cairo_surface_status(bitmap.surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected("couldn't make a bitmap");
    bitmap.context.reset(cairo_create(bitmap.surface.get()));
    if (cairo_status(bitmap.context.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected("couldn't make a bitmap");
    cairo_scale(bitmap.context.get(), static_cast<double>(bitmap.pixel_width) / width,
                static_cast<double>(bitmap.pixel_height) / height);
    return bitmap;
}

std::expected<void, std::string> write_png(Bitmap& bitmap, const std::filesystem::path& path) {
    std::string bytes;
    cairo_surface_flush(bitmap.surface.get());
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(bitmap.surface.get(), append, &bytes) !=
        CAIRO_STATUS_SUCCESS)
        return std::unexpected("couldn't encode the PNG");

    const auto failed = [&] {
        return std::unexpected(
            fmt::format("couldn't write {}: {}", path.string(), std::strerror(errno)));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            auto error = failed();
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) return failed();
    return {};
}

} // namespace pallwick::platform
