// The seam between the bar's main loop and what it draws (the panels, the status item and
// their theme), the bar view each panel holds with its drawing pass and clicks, and the
// readout texts the panels show.
#pragma once

#include "app/bar/bar.hpp"
#include "app/bar/commands.hpp"
#include "app/draw/draw.hpp"
#include "app/draw/icons.hpp"
#include "platform/painter.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::bar::view {

class View {
  public:
    virtual ~View() = default;
    // Fonts and colours from the `[bar]` settings.
    virtual void make_theme(const config::Bar& settings) = 0;
    virtual void create_status(BarState& state) = 0;
    // Panels built afresh for the displays, then refreshed.
    virtual void rebuild_panels(BarState& state) = 0;
    virtual void refresh(BarState& state) = 0;
    // Every panel painted again as it stands.
    virtual void repaint() = 0;
    // The next clock tick, just after the coming minute boundary.
    virtual void arm_clock(BarState& state) = 0;
    // Whether the status item is on screen.
    virtual bool icon_shown(const BarState& state) = 0;
    // Closes everything, logs "bar stopped" and flushes the log.
    virtual void stop(BarState& state) = 0;
};

// How long from `now` until 20 ms past the next minute boundary.
std::chrono::milliseconds until_next_tick(std::chrono::system_clock::time_point now);

struct Readout {
    std::string text;
    bool dim = false;

    friend bool operator==(const Readout&, const Readout&) = default;
};

// The readouts from the panel's right edge leftwards, at the wall-clock time `now`.
std::vector<Readout> readout_texts(const config::Bar& settings, const pallwick::bar::Sample& sample,
                                   const pallwick::bar::Clock& now);
// The same at the local time now.
std::vector<Readout> readout_texts(const config::Bar& settings,
                                   const pallwick::bar::Sample& sample);

// The local wall clock, any field too large for 16 bits as 0.
pallwick::bar::Clock local_clock();

// ---- the bar view -----------------------------------------------------------------------

// Fonts and colours for every panel; a settings change replaces it whole, icon cache and all.
struct Theme {
    config::Bar bar;
    platform::FontSpec font;
    platform::FontSpec bold;
    bool gear = true;
    // Where application icons come from; without it every icon is the generic glyph.
    std::shared_ptr<draw::Icons> icons;

    // `installed` tells whether a font family exists; a missing one gives way to our
    // bundled monospaced family, with a line in the log.
    static std::shared_ptr<Theme> make(const config::Bar& settings,
                                       const std::function<bool(std::string_view)>& installed,
                                       std::shared_ptr<draw::Icons> icons);

    // The window's icon, else its application's, `side` pixels square.
    platform::ImageRef icon(int64_t window, const std::string& path, int side) const;
};
using ThemeRef = std::shared_ptr<Theme>;

// The theme with the fonts this machine has and icons from `icons`.
ThemeRef new_theme(const config::Bar& settings, std::shared_ptr<draw::Icons> icons);

struct Target {
    enum class Kind : uint8_t { Workspace, Layout, Settings, Update };
    Kind kind = Kind::Workspace;
    std::size_t index = 0; // the workspace's, for `Workspace` only
    friend bool operator==(const Target&, const Target&) = default;
};

// A half-open stretch [start, end) of x that a click on does `target`.
struct Range {
    double start = 0;
    double end = 0;
    Target target;
    friend bool operator==(const Range&, const Range&) = default;
};

// One text ready to draw: its width (a ceiling), its height and the top that centres its
// capitals in the band.
struct TextRun {
    std::string text;
    platform::FontSpec font;
    platform::Rgba colour;
    double width = 0;
    double height = 0;
    double top = 0;
};

TextRun make_text(platform::Measure& measure, std::string text, const platform::FontSpec& font,
                  platform::Rgba colour, double height, double scale);

// A value rounded to whole device pixels.
double snap(double value, double scale);

// What one panel shows: from the right a gear, an update badge and the readouts; from the
// left the workspace pills, "paused", the layout and the title.
class BarView {
  public:
    BarView(ThemeRef theme, platform::Box frame, double scale);

    // Stores what differs; true when it asked for a redraw.
    bool set_content(std::vector<Readout> readouts, std::optional<pallwick::bar::Content> content,
                     std::optional<std::string> update);
    void set_frame(platform::Box frame) { frame_ = frame; }
    // Room kept free at the right end, where the status item stands; true when it changed.
    bool set_reserved(double width);

    // The drawing pass at the window's scale (0 without a window) as a display list; records
    // the click ranges.
    std::vector<mac::draw::Op> layout(platform::Measure& measure, double window_scale = 0);
    // The same list painted.
    void draw(platform::Painter& painter, double window_scale = 0);

    // Mouse handling, by the pointer's x in the view.
    std::optional<Deed> mouse_up(double x) const;
    static Deed right_mouse_up() { return RunPallwick{"settings"}; }
    // True when the change asks for a redraw.
    bool mouse_moved(double x);
    bool mouse_exited();

    bool needs_display() const { return needs_display_; }
    const platform::Box& frame() const { return frame_; }
    const std::vector<Range>& targets() const { return targets_; }
    const std::optional<Target>& hover() const { return hover_; }
    const ThemeRef& theme() const { return theme_; }

  private:
    std::optional<Target> target_at(double x) const;

    ThemeRef theme_;
    std::vector<Readout> readouts_;
    std::optional<pallwick::bar::Content> content_;
    std::optional<std::string> update_;
    std::vector<Range> targets_;
    std::optional<Target> hover_;
    double scale_ = 1;
    platform::Box frame_;
    double reserved_ = 0;
    bool needs_display_ = true;
};

inline BarView new_view(ThemeRef theme, platform::Box frame, double scale) {
    return BarView(std::move(theme), frame, scale);
}

// The window level the panels take from `PALLWICK_BAR_LEVEL`: a signed decimal integer
// within 64 bits, else -1.
int64_t bar_level(const char* value);

} // namespace pallwick::mac::bar::view
