/*
 * Lays out single lines of text with pango for measuring and drawing, and finds out which font
 * families are installed. A layout is first set with text, font and width, and its size is then
 * read from whatever was set last. Font descriptions and metrics are cached per thread by family,
 * size and weight; installed families are cached for the whole process behind a lock. Layouts
 * compare description pointers to skip work, which relies on cached descriptions staying in place.
 */
#include "platform/cairo_text.hpp"

#include "platform/glib_owned.hpp"

#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <hb-ot.h>
#include <map>
#include <memory>
#include <mutex>
#include <pango/pangocairo.h>
#include <tuple>

namespace pallwick::platform::text {
namespace {

// Past this many bytes nothing more of a one-line run can be seen.
constexpr std::size_t longest_line = 8192;
// Cap height as a share of the size, for fonts without that entry.
constexpr double usual_cap_height = 0.7;

struct DescriptionFree {
    void operator()(PangoFontDescription* d) const noexcept { pango_font_description_free(d); }
};

using FontKey = std::tuple<std::string, double, Weight>;

FontKey key_of(const FontSpec& font) {
    return {font.family, font.size, font.weight};
}

PangoWeight pango_weight(Weight weight) {
    switch (weight) {
    case Weight::medium:
        return PANGO_WEIGHT_MEDIUM;
    case Weight::semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case Weight::bold:
        return PANGO_WEIGHT_BOLD;
    case Weight::regular:
        break;
    }
    return PANGO_WEIGHT_NORMAL;
}

PangoAlignment pango_alignment(Align align) {
    return align == Align::centre  ? PANGO_ALIGN_CENTER
           : align == Align::right ? PANGO_ALIGN_RIGHT
                                   : PANGO_ALIGN_LEFT;
}

// One description per font, made once and kept for the thread.
const PangoFontDescription* description(const FontSpec& font) {
    // Entries are never removed and map nodes don't move, so a pointer handed out holds until the
    // thread ends, and equal pointers mean the same font.
    thread_local std::map<FontKey, std::unique_ptr<PangoFontDescription, DescriptionFree>> cache;
    auto key = key_of(font);
    if (const auto found = cache.find(key); found != cache.end()) return found->second.get();
    PangoFontDescription* d = pango_font_description_new();
    const std::string family = font.family.empty() ? std::string(system_family) : font.family;
    pango_font_description_set_family(d, family.c_str());
    // An absolute size isn't scaled by the font resolution. Size 13 becomes 13312 pango units, and
    // the upper limit keeps the product within an int.
    pango_font_description_set_absolute_size(d, std::clamp(font.size, 0.0, 1e4) * PANGO_SCALE);
    pango_font_description_set_weight(d, pango_weight(font.weight));
    return cache.emplace(std::move(key), d).first->second.get();
}

} // namespace

// Both answers are remembered, so a family installed after it was first asked for still counts as
// missing. An empty name, or fontconfig failing to start, gives false.
bool family_installed(std::string_view family) {
    static std::mutex lock;
    static std::map<std::string, bool, std::less<>> known;
    const std::scoped_lock guard(lock);
    if (const auto found = known.find(family); found != known.end()) return found->second;
    bool installed = false;
    if (!family.empty() && FcInit()) {
        const std::string name(family);
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
        // Listing returns only fonts that really carry the family, where matching would offer the
        // nearest substitute.
        if (FcFontSet* set = FcFontList(nullptr, pattern, fields)) {
            installed = set->nfont > 0;
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(fields);
        FcPatternDestroy(pattern);
    }
    known.emplace(std::string(family), installed);
    return installed;
}

std::string family_or(const std::optional<std::string>& name, std::string_view fallback) {
    if (name && family_installed(*name)) return *name;
    return std::string(fallback);
}

// Yields one line of valid UTF-8: "a", tab, "b", newline, "c" becomes "a b c". The cut may split a
// character, and the repair that follows replaces the broken remnant, so the loop can step by
// whole characters.
std::string plain_line(std::string_view text) {
    const std::string_view cut = text.substr(0, longest_line);
    const glib::Text valid(g_utf8_make_valid(cut.data(), static_cast<gssize>(cut.size())));
    std::string out;
    out.reserve(cut.size());
    for (const gchar* p = valid.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // The line and paragraph separators aren't control characters to glib, so they are named
        // here.
        if (g_unichar_iscntrl(c) || c == 0x2028 || c == 0x2029) {
            out += ' ';
            continue;
        }
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return out;
}

Layout::Layout(cairo_t* cr) : layout_(pango_cairo_create_layout(cr)) {
    cairo_font_options_t* options = cairo_font_options_create();
    // Keeps glyph advances from being rounded to whole pixels, so widths grow evenly with size.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
    cairo_font_options_destroy(options);
    // The layout doesn't notice changes to its context by itself and must be told to drop what it
    // computed.
    pango_layout_context_changed(layout_);
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
}

Layout::~Layout() {
    g_object_unref(layout_);
}

// Loads the layout and returns it, still owned by this object and good until the next call. A
// negative width means unbounded. If "Name" was set unbounded and size() gave 30, setting it
// left-aligned at width 50 returns at once.
PangoLayout* Layout::set(std::string_view text, const FontSpec& font, double width, Align align) {
    const PangoFontDescription* wanted = description(font);
    // A left-aligned run that fits keeps the unbounded layout just made for measuring it:
    // laying it out again at a width would change nothing.
    if (width >= 0 && align == Align::left && !bounded_ && text == text_ && wanted == font_ &&
        natural_ >= 0 && natural_ <= width)
        return layout_;
    // Setting even the same text lays the run out again.
    if (text != text_) {
        // Keeps the text as given, not the cleaned line, because the next call compares its raw
        // argument with it.
        text_ = text;
        const std::string plain = plain_line(text);
        pango_layout_set_text(layout_, plain.data(), static_cast<int>(plain.size()));
    }
    if (wanted != font_) pango_layout_set_font_description(layout_, wanted);
    font_ = wanted;
    pango_layout_set_alignment(layout_, pango_alignment(align));
    bounded_ = width >= 0;
    // Marks the natural width as unknown until size() measures this run.
    natural_ = -1;
    if (width >= 0) {
        // The cap of a million units gives 1,024,000,000 pango units, which still fits an int.
        pango_layout_set_width(layout_, static_cast<int>(std::min(width, 1e6) * PANGO_SCALE));
        // With a width alone pango would wrap to further lines; this keeps one line that ends in
        // an ellipsis.
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
    } else {
        pango_layout_set_width(layout_, -1);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    }
    return layout_;
}

TextSize Layout::size() {
    PangoRectangle logical{};
    pango_layout_get_extents(layout_, nullptr, &logical);
    const TextSize out{static_cast<double>(logical.width) / PANGO_SCALE,
                       static_cast<double>(logical.height) / PANGO_SCALE};
    // Only an unbounded run shows its natural width; a bounded one may have been shortened.
    if (!bounded_) natural_ = out.w;
    return out;
}

// A font not yet cached is measured by setting "H" on this same layout, which replaces its text,
// so set() must come after this call and before drawing.
FontMetrics Layout::metrics(const FontSpec& font) {
    thread_local std::map<FontKey, FontMetrics> cache;
    auto key = key_of(font);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    set("H", font);
    FontMetrics out;
    out.ascender = static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
    out.cap_height = font.size * usual_cap_height;
    PangoFont* loaded =
        pango_context_load_font(pango_layout_get_context(layout_), description(font));
    if (loaded) {
        hb_font_t* hb = pango_font_get_hb_font(loaded);
        hb_position_t cap = 0;
        int x_scale = 0;
        int y_scale = 0;
        if (hb) hb_font_get_scale(hb, &x_scale, &y_scale);
        // The cap height comes in the font's scale units: 7168 at a scale of 10240 is 0.7 of the
        // size, or 7 at size 10. Without the entry, the usual share set above stands.
        if (hb && y_scale > 0 && hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap))
            out.cap_height = static_cast<double>(cap) / y_scale * font.size;
        // The HarfBuzz font belongs to the pango font, so only the latter is released.
        g_object_unref(loaded);
    }
    cache.emplace(std::move(key), out);
    return out;
}

} // namespace pallwick::platform::text
