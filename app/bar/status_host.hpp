// What the status item's own windows show, apart from any window system: the button (glyph
// and title), the popup menu's rows with what a point in them picks, and the tooltip, all
// in points with y growing down. Texts stay one line inside bounded widths.
#pragma once

#include "app/draw/draw.hpp"
#include "core/bar.hpp"
#include "core/config.hpp"
#include "platform/painter.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::mac::bar::status::host {

inline constexpr double longest_title = 240;
inline constexpr double widest_menu = 420;
inline constexpr double widest_tip = 480;
inline constexpr std::size_t most_tip_lines = 8;
// The line that stands for those a tooltip leaves out.
inline constexpr std::string_view cut_mark = "…";

const platform::FontSpec& font();

// The item's colours: the `[bar]` ones, so it looks like the bar beside it.
struct Palette {
    platform::Rgba background, text, dim, accent;
};
Palette palette_of(const config::Bar& bar);

struct Button {
    bool filled = false;
    std::string title;
    bool image_only = true;
    friend bool operator==(const Button&, const Button&) = default;
};

struct ButtonLayout {
    platform::Box glyph;
    std::string title; // one line; empty when the button shows the glyph alone
    platform::Box title_box;
    double width = 0;
    double height = 0;
};

// The button `height` points high: the bar's band's, or the status strip's.
ButtonLayout layout_button(platform::Measure& measure, const Button& button, double height);
// The button in the size a system tray gave it: whole where it fits, else the glyph alone,
// in the middle.
ButtonLayout fit_button(platform::Measure& measure, const Button& button, double width,
                        double height);
std::vector<draw::Op> button_ops(const Button& button, const ButtonLayout& layout,
                                 const Palette& colours);

struct Row {
    enum class Kind { Text, Separator, Action };
    Kind kind = Kind::Text;
    std::string text; // one line
    bool enabled = false;
    int64_t tag = -1; // action rows: their place among the menu's actions
    platform::Box box;
    std::string tooltip;    // rows cut short: the whole text
    platform::Box text_box; // where its text goes
};

struct Menu {
    std::vector<Row> rows;
    double width = 0;
    double height = 0;
};

Menu layout_menu(platform::Measure& measure, const std::vector<pallwick::bar::MenuEntry>& entries);
// The enabled action row under the point, which a click picks; none anywhere else.
std::optional<std::size_t> row_at(const Menu& menu, double x, double y);
// The text row with a tooltip under the point.
std::optional<std::size_t> tip_row_at(const Menu& menu, double x, double y);
// That row's tag.
std::optional<int64_t> tag_at(const Menu& menu, double x, double y);
std::vector<draw::Op> menu_ops(const Menu& menu, std::optional<std::size_t> hover,
                               const Palette& colours);

struct Tip {
    std::vector<std::string> lines;
    double width = 0;
    double height = 0;
    platform::Box line_box; // where the first line's text goes; the next ones lie lower
};

// The text's lines, each broken at spaces to fit the widest tooltip (a word wider than
// that between characters), at most `most_tip_lines`: a longer text shows its first lines
// and `cut_mark`, then, for a configuration problem, the excerpt of the file it ends with
// (the bad line and its caret).
Tip layout_tip(platform::Measure& measure, std::string_view text);
std::vector<draw::Op> tip_ops(const Tip& tip, const Palette& colours);

// The button's height and frame: at the right end of the bar's `band` when the band runs
// along the main display's top, else at the top right of `area` (the main display's work
// area before any bar) in the status strip.
double button_height(const std::optional<platform::Box>& band);
platform::Box button_frame(platform::Box area, const std::optional<platform::Box>& band,
                           double width);
// A window of the given size beside `anchor`, right edges aligned, kept inside `area` (the
// anchor's display): away from the edge the anchor is near, so below an anchor in the top
// half and above one in the bottom half, never over it where there is room.
platform::Box popup_frame(platform::Box anchor, double width, double height, platform::Box area);

} // namespace pallwick::mac::bar::status::host
