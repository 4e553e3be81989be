#include "app/settings/preview.hpp"

#include "platform/cairo_preview.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace pallwick::mac::settings::preview {
namespace {

// The system's semantic colours as the light appearance shows them, and its font.
namespace colours {
constexpr Rgba accent{0.0, 0.478, 1.0, 1.0};
constexpr Rgba quaternary_label{0.0, 0.0, 0.0, 0.10};
constexpr Rgba separator{0.0, 0.0, 0.0, 0.10};
constexpr Rgba secondary_label{0.0, 0.0, 0.0, 0.50};
constexpr Rgba white{1.0, 1.0, 1.0, 1.0};
} // namespace colours
constexpr std::string_view system_font = "DejaVu Sans";

constexpr double note_size = 10;
constexpr double note_offset = 9; // the note's centre below the display
// A tile must be wider and taller than this to carry its number.
constexpr double label_min_w = 18;
constexpr double label_min_h = 14;

// Counts a reader of the `PreviewSpec` for as long as it lives.
class Reading {
  public:
    explicit Reading(int& readers) : readers_(readers) { ++readers_; }
    ~Reading() { --readers_; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

  private:
    int& readers_;
};

} // namespace

Drawing layout_drawing(const PreviewSpec& spec, double width, double height) {
    Drawing out;
    const double aw = std::max(spec.area.w, 1);
    const double ah = std::max(spec.area.h, 1);
    const double room = height - note_band;
    double s = std::min(width / aw, room / ah);
    if (std::isnan(s)) s = width / aw;
    out.scale = s;
    const double sw = aw * s;
    const double sh = ah * s;
    out.display = {(width - sw) / 2, (room - sh) / 2, sw, sh};
    const bool large = sw > 200;
    out.display_radius = large ? 8 : 5;
    out.tile_radius = large ? 4 : 2;
    out.label_size = large ? 12 : 9;

    const Rect area = Rect{0, 0, spec.area.w, spec.area.h}.inset(spec.outer_gap);
    const std::size_t focus = spec.windows == 0 ? 0 : spec.windows - 1;
    const auto arranged = layout::arrange(spec.layout.layout, area, spec.windows, focus,
                                          arrange_settings(spec.layout, spec.inner_gap, 0.5f), 0);
    for (std::size_t i = 0; i < arranged.tiles.size(); ++i) {
        const auto& tile = arranged.tiles[i];
        if (!tile.visible) {
            ++out.off_screen;
            continue;
        }
        const Box box{out.display.x + tile.rect.x * s, out.display.y + tile.rect.y * s,
                      std::max(tile.rect.w * s, 1.0), std::max(tile.rect.h * s, 1.0)};
        out.tiles.push_back({box, i + 1, box.w > label_min_w && box.h > label_min_h});
    }
    out.note_x = width / 2;
    out.note_y = out.display.y + sh + note_offset;
    return out;
}

void draw_centered_text(Painter& painter, std::string_view text, const Rgba& colour, double x,
                        double y, double size) {
    const auto measured = painter.measure(text, system_font, size);
    painter.text(text, system_font, size, colour, x - measured.w / 2, y - measured.h / 2);
}

void draw(Painter& painter, const PreviewSpec& spec, double width, double height) {
    const Drawing d = layout_drawing(spec, width, height);
    const Box& display = d.display;
    painter.fill_rounded(display.x, display.y, display.w, display.h, d.display_radius,
                         colours::quaternary_label);
    painter.stroke_rounded(display.x + 0.5, display.y + 0.5, display.w - 1, display.h - 1,
                           d.display_radius, spec.selected ? colours::accent : colours::separator,
                           spec.selected ? 2 : 1);
    for (const auto& tile : d.tiles) {
        Rgba fill = colours::accent;
        if (tile.number != 1) fill.a = 0.45;
        painter.fill_rounded(tile.box.x, tile.box.y, tile.box.w, tile.box.h, d.tile_radius, fill);
        if (tile.labelled)
            draw_centered_text(painter, fmt::format("{}", tile.number), colours::white,
                               tile.box.x + tile.box.w / 2, tile.box.y + tile.box.h / 2,
                               d.label_size);
    }
    if (d.off_screen > 0)
        draw_centered_text(painter, fmt::format("+{} off-screen", d.off_screen),
                           colours::secondary_label, d.note_x, d.note_y, note_size);
}

Preview::Preview(Target target, bool clickable, double width, double height)
    : target_(std::move(target)), clickable_(clickable), width_(width), height_(height) {}

void Preview::set(const PreviewSpec& spec) {
    if (readers_ > 0 || spec_ == spec) return;
    spec_ = spec;
    if (redraw_) redraw_();
}

void Preview::draw(Painter& painter) const {
    if (!spec_) return;
    const Reading reading(readers_);
    preview::draw(painter, *spec_, width_, view_height());
}

void Preview::click() const {
    if (clickable_ && target_) target_(click_tag, *this);
}

} // namespace pallwick::mac::settings::preview
