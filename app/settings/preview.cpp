/*
 * Turns a preview spec and a view size into a drawing, then into paint operations, and holds the
 * spec that a preview view shows. layout_drawing does the geometry: it runs the layout arithmetic
 * at the display's real size and scales the tiles into the view. display_list gives that geometry
 * colours, a border, numbers and the off-screen note. A Preview keeps the last spec it accepted,
 * asks for a redraw when it changes, and builds the list afresh in each draw, so draw shows
 * nothing until set has stored a spec.
 */
#include "app/settings/preview.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace pallwick::mac::settings::preview {
namespace {

using draw::Op;
using platform::Rgba;

// The system's semantic colours as the light appearance shows them.
namespace colours {
constexpr Rgba accent{0.0, 0.478, 1.0, 1.0};
constexpr Rgba quaternary_label{0.0, 0.0, 0.0, 0.10};
constexpr Rgba separator{0.0, 0.0, 0.0, 0.10};
constexpr Rgba secondary_label{0.0, 0.0, 0.0, 0.50};
constexpr Rgba white{1.0, 1.0, 1.0, 1.0};
} // namespace colours
constexpr double other_tile_alpha = 0.45;

constexpr double note_size = 10;
constexpr double note_offset = 9; // the note's centre below the display
// A tile must be wider and taller than this to carry its number.
constexpr double label_min_w = 18;
constexpr double label_min_h = 14;

// Counts a reader of the `PreviewSpec` for as long as it lives.
class Reading {
  public:
    // The count is tied to scope, so it drops again even when painting throws; a count left above
    // zero would make Preview::set ignore every later spec.
    explicit Reading(int& readers) : readers_(readers) { ++readers_; }
    ~Reading() { --readers_; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

  private:
    int& readers_;
};

} // namespace

// Fits the display above the note band, centred in the room left. With a 1920×1080 area in a view
// 192 wide and 124 high, room is 108, the scale is 0.1, and the display fills 192×108 from the top
// left corner.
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

    // The area's own origin is dropped, so tile positions come out relative to the display. The
    // gaps are applied in display units and shrink with the tiles.
    const Rect area = Rect{0, 0, spec.area.w, spec.area.h}.inset(spec.outer_gap);
    // The last window has the focus; the test for zero keeps the unsigned subtraction from
    // wrapping.
    const std::size_t focus = spec.windows == 0 ? 0 : spec.windows - 1;
    const auto arranged = layout::arrange(spec.layout.layout, area, spec.windows, focus,
                                          arrange_settings(spec.layout, spec.inner_gap, 0.5f), 0);
    for (std::size_t i = 0; i < arranged.tiles.size(); ++i) {
        const auto& tile = arranged.tiles[i];
        if (!tile.visible) {
            ++out.off_screen;
            continue;
        }
        // Very thin tiles are widened to one unit so that they still show.
        const Box box{out.display.x + tile.rect.x * s, out.display.y + tile.rect.y * s,
                      std::max(tile.rect.w * s, 1.0), std::max(tile.rect.h * s, 1.0)};
        // Numbers follow the window order and count the hidden tiles too: with the first tile off
        // screen, the first one drawn is 2.
        out.tiles.push_back({box, i + 1, box.w > label_min_w && box.h > label_min_h});
    }
    out.note_x = width / 2;
    out.note_y = out.display.y + sh + note_offset;
    return out;
}

namespace {

// `text` in the system font, centred in `box` both ways.
Op centred_text(std::string text, Rgba colour, Box box, double size) {
    return {Op::Text{std::move(text), size, draw::Weight::regular, box.x, box.y, box.w, box.h,
                     colour, draw::Align::centre, std::string(draw::system_family)}};
}

} // namespace

std::vector<Op> display_list(const PreviewSpec& spec, double width, double height) {
    const Drawing d = layout_drawing(spec, width, height);
    const Box& display = d.display;
    std::vector<Op> list;
    list.push_back({Op::Fill{display.x, display.y, display.w, display.h, d.display_radius,
                             colours::quaternary_label}});
    // The line lies half a point inside the display's edge, or a whole one when selected.
    const double line = spec.selected ? 2 : 1;
    // With a line of 1 the border box equals the display box; with a line of 2 it starts 0.5
    // further out and is 1 larger each way.
    list.push_back(
        {Op::Border{display.x + 0.5 - line / 2, display.y + 0.5 - line / 2, display.w - 1 + line,
                    display.h - 1 + line, d.display_radius + line / 2, line,
                    spec.selected ? colours::accent : colours::separator}});
    for (const auto& tile : d.tiles) {
        const Rgba fill =
            tile.number == 1 ? colours::accent : colours::accent.with_alpha(other_tile_alpha);
        list.push_back(
            {Op::Fill{tile.box.x, tile.box.y, tile.box.w, tile.box.h, d.tile_radius, fill}});
        if (tile.labelled)
            list.push_back(centred_text(fmt::format("{}", tile.number), colours::white, tile.box,
                                        d.label_size));
    }
    if (d.off_screen > 0)
        list.push_back(centred_text(fmt::format("+{} off-screen", d.off_screen),
                                    colours::secondary_label,
                                    {0, d.note_y - note_band / 2, width, note_band}, note_size));
    return list;
}

Preview::Preview(Target target, bool clickable, double width, double height)
    : target_(std::move(target)), clickable_(clickable), width_(width), height_(height) {}

void Preview::set(const PreviewSpec& spec) {
    // A spec that arrives during a draw is dropped, not queued, because display_list is still
    // reading the stored one by reference.
    if (readers_ > 0 || spec_ == spec) return;
    spec_ = spec;
    if (redraw_) redraw_();
}

void Preview::draw(platform::Painter& painter) const {
    if (!spec_) return;
    const Reading reading(readers_);
    draw::paint(painter, display_list(*spec_, width_, view_height()), std::nullopt);
}

void Preview::click() const {
    if (clickable_ && target_) target_(click_tag, *this);
}

} // namespace pallwick::mac::settings::preview
