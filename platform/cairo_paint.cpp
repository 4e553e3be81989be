/*
 * Draws shapes, text and icons onto a cairo surface, and reads the result back as PNG bytes or
 * single pixels. Each Surface owns a cairo surface, a context on it and, from the first run of
 * text on, one pango layout. The text calls all go through layout(), which cleans the text with
 * plain_line, takes a cached font description and resets width and ellipsis for that call. Drawing
 * calls set their own colour and line width, and those that change the clip, transform or operator
 * restore them afterwards, so calls don't affect one another. The font lookups outlive any
 * surface: descriptions are kept per thread, installed families for the process.
 */
#include "platform/cairo_paint.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <map>
#include <mutex>
#include <pango/pangocairo.h>
#include <tuple>

namespace pallwick::platform::paint {

namespace {

// Past this many bytes nothing more of a one-line run can be seen.
constexpr std::size_t longest_line = 8192;

// Each byte is scaled to the 0 to 1 that cairo takes, so 0xff8000 becomes about 1.0, 0.502 and 0.
void set_rgb(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
}

// Only adds the path; the caller fills or strokes it. The radius is held to half the shorter side,
// so 40 by 10 with a radius of 8 is drawn with 5, a pill. The arcs run clockwise from the top
// right corner, and cairo joins each to the next with a straight edge.
void rounded(cairo_t* cr, double x, double y, double w, double h, double radius) {
    const double r = std::clamp(radius, 0.0, std::max(0.0, std::min(w, h) / 2));
    // Without a new sub-path, cairo would draw a line from any current point to the start of the
    // first arc.
    cairo_new_sub_path(cr);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

struct DescriptionFree {
    void operator()(PangoFontDescription* d) const noexcept { pango_font_description_free(d); }
};

// One description per (family, size, weight), made once and kept for the thread.
const PangoFontDescription* description(std::string_view family, double size, int weight) {
    using Key = std::tuple<std::string, double, int>;
    // Being per thread, the cache needs no lock. Entries are never dropped, so the returned
    // pointer stays good until the thread ends, and the cache stays the owner.
    thread_local std::map<Key, std::unique_ptr<PangoFontDescription, DescriptionFree>> cache;
    Key key{std::string(family), size, weight};
    if (const auto found = cache.find(key); found != cache.end()) return found->second.get();
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, std::get<0>(key).c_str());
    // An absolute size is in device units and is not scaled by the font resolution, as a size in
    // points would be. Pango counts in 1024ths, so 13 becomes 13312.
    pango_font_description_set_absolute_size(d, std::max(0.0, size) * PANGO_SCALE);
    // Any weight other than 1 or 2 is drawn as normal.
    pango_font_description_set_weight(d, weight == 2   ? PANGO_WEIGHT_SEMIBOLD
                                         : weight == 1 ? PANGO_WEIGHT_MEDIUM
                                                       : PANGO_WEIGHT_NORMAL);
    return cache.emplace(std::move(key), d).first->second.get();
}

PangoAlignment alignment(int align) {
    return align == 1 ? PANGO_ALIGN_CENTER : align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
}

struct GFree {
    void operator()(gchar* p) const noexcept { g_free(p); }
};

} // namespace

// Each name is looked up once and the answer kept, "no" included, so a font installed later is not
// noticed while the process runs. The lock is held during the search too, so two threads never
// search at the same time.
bool family_installed(std::string_view family) {
    static std::mutex lock;
    static std::map<std::string, bool, std::less<>> known;
    const std::scoped_lock guard(lock);
    if (const auto found = known.find(family); found != known.end()) return found->second;
    bool installed = false;
    // An empty pattern matches every font, and the object set asks for nothing but family names.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, fields)) {
        const std::string wanted(family);
        for (int i = 0; i < set->nfont && !installed; ++i) {
            FcChar8* name = nullptr;
            // One font can carry several family names, for instance in different languages, so the
            // index runs until fontconfig has no more.
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
                 ++n)
                if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0)
                    installed = true;
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(fields);
    FcPatternDestroy(pattern);
    known.emplace(std::string(family), installed);
    return installed;
}

// Cutting by bytes can split the last character; making the text valid afterwards turns the broken
// tail into replacement characters. The cut has to come first for that reason.
std::string plain_line(std::string_view text) {
    std::string_view cut = text.substr(0, longest_line);
    const std::unique_ptr<gchar, GFree> valid(
        g_utf8_make_valid(cut.data(), static_cast<gssize>(cut.size())));
    std::string out;
    out.reserve(cut.size());
    for (const gchar* p = valid.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // The line and paragraph separators are not control characters to GLib, so they need a
        // test of their own to become spaces.
        const bool breaks = c == 0x2028 || c == 0x2029;
        if (g_unichar_iscntrl(c) || breaks) {
            out += ' ';
            continue;
        }
        // Copies the whole character, which may take several bytes, from its first byte up to the
        // next character.
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return out;
}

// Takes over the caller's reference to the surface. The context holds a reference of its own, and
// the destructor gives up both.
Surface::Surface(cairo_surface_t* surface, int w, int h)
    : surface_(surface), cr_(cairo_create(surface)), w_(w), h_(h) {}

// The other surface is left with null pointers, so its destructor releases nothing. The remembered
// text moves together with the layout because it has to describe what that layout holds.
Surface::Surface(Surface&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), cr_(std::exchange(other.cr_, nullptr)),
      layout_(std::exchange(other.layout_, nullptr)), layout_text_(std::move(other.layout_text_)),
      w_(other.w_), h_(other.h_) {}

Surface& Surface::operator=(Surface&& other) noexcept {
    if (this == &other) return *this;
    this->~Surface();
    surface_ = std::exchange(other.surface_, nullptr);
    cr_ = std::exchange(other.cr_, nullptr);
    layout_ = std::exchange(other.layout_, nullptr);
    layout_text_ = std::move(other.layout_text_);
    w_ = other.w_;
    h_ = other.h_;
    return *this;
}

// The layout exists only if text was laid out, and all three pointers are null after a move, hence
// the tests.
Surface::~Surface() {
    if (layout_) g_object_unref(layout_);
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

// Sides below 1 are raised to 1, so image(0, 0) gives a single pixel and not an error.
std::expected<Surface, std::string> Surface::image(int w, int h) {
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
    // Cairo reports failure through a surface in an error state, not through null, and that
    // surface has to be destroyed as well.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return std::unexpected(why);
    }
    return Surface(s, std::max(w, 1), std::max(h, 1));
}

std::expected<Surface, std::string> Surface::read_png(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return std::unexpected(path + ": " + why);
    }
    return Surface(s, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
}

// The clear operator erases where it paints. Restoring it matters, as later fills on the same
// context would otherwise erase too.
void Surface::clear() {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

// Filling also empties the path, so the next shape starts from nothing.
void Surface::fill(double x, double y, double w, double h, double radius, uint32_t rgb) {
    set_rgb(cr_, rgb);
    rounded(cr_, x, y, w, h, radius);
    cairo_fill(cr_);
}

// Cairo centres a stroke on its path, so half the width falls outside the rectangle: a width of 2
// with x at 10 covers 9 to 11.
void Surface::stroke(double x, double y, double w, double h, double radius, double width,
                     uint32_t rgb) {
    set_rgb(cr_, rgb);
    cairo_set_line_width(cr_, width);
    rounded(cr_, x, y, w, h, radius);
    cairo_stroke(cr_);
}

void Surface::line(double x1, double y1, double x2, double y2, double width, uint32_t rgb) {
    set_rgb(cr_, rgb);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
}

// A negative width means unbounded. The layout returned is the shared one and belongs to the
// surface: it holds this run only until the next call, so callers use it at once and don't free
// it.
PangoLayout* Surface::layout(const Run& run, double width) {
    if (!layout_) {
        layout_ = pango_cairo_create_layout(cr_);
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
    }
    // Setting even the same text lays the run out again.
    if (std::string text = plain_line(run.text); text != layout_text_) {
        // An empty first run never gets here: a new layout is already empty, and so is the
        // remembered text.
        pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
        layout_text_ = std::move(text);
    }
    pango_layout_set_font_description(layout_, description(run.family, run.size, run.weight));
    pango_layout_set_alignment(layout_, alignment(run.align));
    if (width >= 0) {
        // The cap keeps the product inside an int: a million times 1024 is 1,024,000,000. A
        // bounded width with an ellipsis and no height set keeps the paragraph to one line.
        pango_layout_set_width(layout_, static_cast<int>(std::min(width, 1e6) * PANGO_SCALE));
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
    } else {
        // Both settings must be undone, since an earlier text() may have left a width and an
        // ellipsis on the shared layout.
        pango_layout_set_width(layout_, -1);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    }
    return layout_;
}

// Uses the logical rectangle, which includes the font's line spacing, and not the ink, so the
// height doesn't depend on which letters occur.
std::pair<double, double> Surface::measure(const Run& run) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout(run, -1), nullptr, &logical);
    return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

double Surface::height_in(const Run& run, double w) {
    PangoRectangle logical{};
    // A negative width is raised to 0 because layout() would take it as unbounded.
    pango_layout_get_extents(layout(run, std::max(w, 0.0)), nullptr, &logical);
    return double(logical.height) / PANGO_SCALE;
}

// The point moved to is the top left of the layout, not its baseline. The ellipsis limits the
// width only; a line taller than `h` is cut by the clip, which the restore then removes.
void Surface::text(const Run& run, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    PangoLayout* laid = layout(run, w);
    cairo_save(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_clip(cr_);
    set_rgb(cr_, run.rgb);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, laid);
    cairo_restore(cr_);
}

// Reads the file on every call and stretches it to the rectangle without keeping its proportions.
// A readable file gives true even when the rectangle is empty and nothing is drawn.
bool Surface::icon(const std::string& png_path, double x, double y, double w, double h) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png_path.c_str());
    const bool ok = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
    const int iw = ok ? cairo_image_surface_get_width(image) : 0;
    const int ih = ok ? cairo_image_surface_get_height(image) : 0;
    if (ok && iw > 0 && ih > 0 && w > 0 && h > 0) {
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_clip(cr_);
        // The origin moves before the scale is set, so x and y are not scaled themselves. A 64
        // pixel image drawn 16 wide is scaled by 0.25.
        cairo_translate(cr_, x, y);
        cairo_scale(cr_, w / iw, h / ih);
        cairo_set_source_surface(cr_, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }
    cairo_surface_destroy(image);
    return ok && iw > 0 && ih > 0;
}

// The sheet sits in the largest centred square, so it keeps its shape in any rectangle. At 32 by
// 32 from the origin it starts at 5.76, 2.56 and is 20.48 wide and 26.88 high, with a fold of
// about 6.1.
void Surface::generic_icon(double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    // A sheet with a folded corner, in the grey of a document without an icon of its own.
    const double side = std::min(w, h);
    const double sx = x + (w - side) / 2 + side * 0.18;
    const double sy = y + (h - side) / 2 + side * 0.08;
    const double sw = side * 0.64;
    const double sh = side * 0.84;
    const double fold = sw * 0.3;
    cairo_save(cr_);
    cairo_move_to(cr_, sx, sy);
    cairo_line_to(cr_, sx + sw - fold, sy);
    cairo_line_to(cr_, sx + sw, sy + fold);
    cairo_line_to(cr_, sx + sw, sy + sh);
    cairo_line_to(cr_, sx, sy + sh);
    cairo_close_path(cr_);
    set_rgb(cr_, 0xe8e8e8);
    // The path is kept so that the stroke below can outline the same sheet.
    cairo_fill_preserve(cr_);
    set_rgb(cr_, 0x8a8a8a);
    cairo_set_line_width(cr_, std::max(1.0, side / 32));
    cairo_stroke(cr_);
    cairo_move_to(cr_, sx + sw - fold, sy);
    cairo_line_to(cr_, sx + sw - fold, sy + fold);
    cairo_line_to(cr_, sx + sw, sy + fold);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

std::optional<std::vector<uint8_t>> Surface::png() {
    cairo_surface_flush(surface_);
    std::vector<uint8_t> bytes;
    // Cairo hands over the encoded file in pieces. The lambda captures nothing, so it can serve as
    // a C callback, and reaches the vector through the closure pointer.
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface_, append, &bytes) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return bytes;
}

// Rows are found by the stride, which may be wider than the pixels need. Cairo stores colours
// multiplied by alpha, and this divides them back with rounding: 0x80400000 has alpha 128 and red
// 64, and (64 * 255 + 64) / 128 is 128, so the answer is 0x80800000.
uint32_t Surface::pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
    if (cairo_surface_get_type(surface_) != CAIRO_SURFACE_TYPE_IMAGE) return 0;
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    uint32_t p = 0;
    std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
    // The top byte of this format is undefined, so the pixel is made opaque here.
    if (cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_RGB24) return p | 0xff000000u;
    const uint32_t a = p >> 24;
    // A fully transparent pixel has no colour to recover, and the division below would be by zero.
    if (a == 0) return 0;
    const auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return a << 24 | un((p >> 16) & 0xff) << 16 | un((p >> 8) & 0xff) << 8 | un(p & 0xff);
}

} // namespace pallwick::platform::paint
