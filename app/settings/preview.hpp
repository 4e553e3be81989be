// The layout preview of the settings window: what the edited layout does to a display with
// a given number of windows, drawn from the same layout arithmetic the window manager
// places windows with. A spec and a size make a display list, which the one painter paints
// on any cairo context; the view that shows it redraws through a callback.
#pragma once

#include "app/draw/draw.hpp"
#include "core/geometry.hpp"
#include "core/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pallwick::mac::settings::preview {

using platform::Box;

// What one preview draws; compared field by field.
struct PreviewSpec {
    Rect area{0, 0, 1920, 1080}; // only its size matters
    int32_t outer_gap = 0;
    int32_t inner_gap = 0;
    std::size_t windows = 0;
    LayoutSettings layout;
    bool selected = false; // drawn with an accent border
    friend bool operator==(const PreviewSpec&, const PreviewSpec&) = default;
};

// One visible tile as drawn.
struct DrawnTile {
    Box box;
    std::size_t number = 0; // from 1
    bool labelled = false;  // room for its number
};

// One drawing pass as data: where everything goes in a view of the given size.
struct Drawing {
    Box display;
    double scale = 0;
    double display_radius = 0;
    double tile_radius = 0;
    double label_size = 0;
    std::vector<DrawnTile> tiles;
    std::size_t off_screen = 0; // tiles a scrolling layout pushed out of view
    double note_x = 0;          // centre of the "+N off-screen" note
    double note_y = 0;
};

// The band below the display kept for the off-screen note.
inline constexpr double note_band = 16;
// The tag a click on a clickable preview reports.
inline constexpr int click_tag = 13;

Drawing layout_drawing(const PreviewSpec& spec, double width, double height);
// What a view of this size shows of the `PreviewSpec`, for `draw::paint` on any painter
// (`platform::CairoPainter` over the widget's cairo context).
std::vector<draw::Op> display_list(const PreviewSpec& spec, double width, double height);

// The handle of one preview view.
class Preview {
  public:
    // Told about a click on a clickable preview: the tag and the preview itself.
    using Target = std::function<void(int tag, const Preview& sender)>;
    // Asks the view to draw again.
    using Redraw = std::function<void()>;

    // `height` is the drawing's; the view is `note_band` taller.
    Preview(Target target, bool clickable, double width, double height);

    void on_redraw(Redraw redraw) { redraw_ = std::move(redraw); }
    // Stores a changed spec and asks for one redraw; an equal spec changes nothing.
    void set(const PreviewSpec& spec);
    const std::optional<PreviewSpec>& spec() const { return spec_; }
    bool clickable() const { return clickable_; }
    double width() const { return width_; }
    double view_height() const { return height_ + note_band; }

    // The view's drawing pass, at the view's size; nothing before the first `set`.
    void draw(platform::Painter& painter) const;
    // A mouse press on the view.
    void click() const;

  private:
    Target target_;
    bool clickable_;
    double width_;
    double height_;
    Redraw redraw_;
    std::optional<PreviewSpec> spec_;
    // Readers of the `PreviewSpec` while drawing; `set` waits for none.
    mutable int readers_ = 0;
};

} // namespace pallwick::mac::settings::preview
