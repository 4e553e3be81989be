/*
 * Turns the status item's data into geometry and draw lists without touching a window, so a host
 * measures, paints and hit-tests with the same numbers. Work runs in two steps: a layout function
 * measures texts and fixes boxes, then the matching ops function turns that result into fills,
 * borders and text without measuring again. The menu's point lookups read the same laid-out rows
 * that get painted, so a row index belongs to the menu it came from and is stale once another is
 * laid out. The frame functions take the sizes the layouts found and place the windows on a
 * display.
 */
#include "app/bar/status_host.hpp"

#include "app/bar/status.hpp"
#include "core/config.hpp"
#include "core/overloaded.hpp"
#include "platform/cairo_text.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace pallwick::mac::bar::status::host {
namespace {

using draw::Op;
using platform::Box;
using platform::Measure;
using platform::Rgba;

constexpr double pad = 6;
constexpr double title_gap = 4;
// Also insets the hover highlight from the menu's sides and pads a tooltip above and below its
// lines, so a change here moves more than the rows.
constexpr double menu_pad = 4;
constexpr double row_height = 22;
constexpr double separator_height = 9;
// Taken off both sides of a row, so the widest menu of 420 leaves 396 points for text.
constexpr double row_inset = 12;
constexpr double narrowest_menu = 160;
constexpr double tip_pad = 8;
constexpr double tip_line = 18;
constexpr double right_margin = 8;
constexpr double hover_radius = 4;

Rgba rgba(const config::Colour& c) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1};
}

// A one-line text box in the band [y, y + h) whose capitals sit in its middle.
Box line_box(Measure& measure, double x, double y, double w, double h) {
    const auto metrics = measure.metrics(font());
    // Puts the baseline, one ascender below the top, at (h + cap height) / 2, which leaves equal
    // space above and below the capitals. Rounding the offset keeps texts in equal bands on the
    // same fraction of a point.
    const double top = y + std::round((h + metrics.cap_height) / 2 - metrics.ascender);
    // The box ends at the band's bottom at the latest, even when the font's line is taller than
    // what is left.
    return {x, top, w, std::min(std::ceil(measure.measure("H", font()).h), y + h - top)};
}

Op text_op(std::string text, Rgba colour, const Box& box) {
    const auto& f = font();
    return {Op::Text{std::move(text), f.size, f.weight, box.x, box.y, box.w, box.h, colour,
                     platform::Align::left, f.family}};
}

// The window's background with a one-point frame inside its edge.
std::vector<Op> framed_window(double w, double h, const Palette& colours) {
    return {{Op::Fill{0, 0, w, h, 0, colours.background}},
            {Op::Border{0, 0, w, h, 0, 1, colours.dim}}};
}

// The right and bottom edges are left out, so a point on the border of two stacked rows belongs to
// the lower one alone.
bool contains(const Box& box, double x, double y) {
    return x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
}

// `value` within [low, high], `low` winning when the range is empty.
double clamp_low(double value, double low, double high) {
    // std::clamp is undefined when high is below low, which happens here when a popup is larger
    // than its display.
    return std::max(low, std::min(value, high));
}

// The bytes of `text`'s longest start that fits `room`, whole characters and at least one.
std::size_t fitting(Measure& measure, std::string_view text, double room) {
    const auto next = [&](std::size_t at) {
        ++at;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so stepping over them keeps a cut
        // from splitting one.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    // The first character is taken even when it is wider than the room; otherwise the loop in
    // break_lines that cuts long words would remove nothing and not end.
    std::size_t fits = std::min(next(0), text.size());
    while (fits < text.size()) {
        const std::size_t longer = next(fits);
        if (measure.measure(text.substr(0, longer), font()).w > room) break;
        fits = longer;
    }
    return fits;
}

} // namespace

// Measuring and drawing share this one spec; a different font in either would make texts miss the
// boxes laid out for them.
const platform::FontSpec& font() {
    static const platform::FontSpec spec{"Sans", 13, platform::Weight::regular};
    return spec;
}

Palette palette_of(const config::Bar& bar) {
    return {rgba(bar.background), rgba(bar.foreground), rgba(bar.dim), rgba(bar.accent)};
}

ButtonLayout layout_button(Measure& measure, const Button& button, double height) {
    ButtonLayout out;
    out.height = height;
    // A band lower than the glyph shrinks it.
    const double side = std::clamp(height, 0.0, glyph_side);
    // The glyph is centred in an 18-point slot whatever its size, so the title's x doesn't depend
    // on the height. At height 12 the side is 12 and x is 6 + 3 = 9; at height 24 the side is 18,
    // x is 6 and y is 3.
    out.glyph = {pad + (glyph_side - side) / 2, (height - side) / 2, side, side};
    out.width = pad + glyph_side + pad;
    if (button.image_only || button.title.empty()) return out;
    out.title = platform::text::plain_line(button.title);
    // A longer title keeps the capped box and is measured whole. With a title 50 points wide the
    // button is 28 + 50 + 6 = 84 points.
    const double width = std::min(std::ceil(measure.measure(out.title, font()).w), longest_title);
    const double x = pad + glyph_side + title_gap;
    out.title_box = line_box(measure, x, 0, width, height);
    out.width = x + width + pad;
    return out;
}

ButtonLayout fit_button(Measure& measure, const Button& button, double width, double height) {
    ButtonLayout whole = layout_button(measure, button, height);
    if (whole.width <= width) {
        // The layout takes the full width given, so the background that button_ops fills leaves no
        // bare strip beside the title.
        whole.width = width;
        return whole;
    }
    ButtonLayout glyph = layout_button(measure, {button.filled, {}, true}, height);
    // The glyph's side follows the height alone, so the width decides just where it sits: 22 by 22
    // gives a side of 18 and an x of 2.
    glyph.glyph.x = (width - glyph.glyph.w) / 2;
    glyph.width = width;
    return glyph;
}

std::vector<Op> button_ops(const Button& button, const ButtonLayout& layout,
                           const Palette& colours) {
    std::vector<Op> ops{{Op::Fill{0, 0, layout.width, layout.height, 0, colours.background}}};
    glyph_ops(ops, icon_image(button.filled), layout.glyph, colours.text);
    if (!layout.title.empty()) ops.push_back(text_op(layout.title, colours.text, layout.title_box));
    return ops;
}

Menu layout_menu(Measure& measure, const std::vector<pallwick::bar::MenuEntry>& entries) {
    using Entry = pallwick::bar::MenuEntry;
    Menu out;
    double y = menu_pad;
    double widest = 0;
    int64_t actions = 0;
    for (const auto& entry : entries) {
        Row row = std::visit(
            Overloaded{
                [](const Entry::Text& t) {
                    return Row{Row::Kind::Text, t.text, false, -1, {}, t.tooltip.value_or(""), {}};
                },
                [](const Entry::Separator&) {
                    return Row{Row::Kind::Separator, {}, false, -1, {}, {}, {}};
                },
                [&](const Entry::Action& a) {
                    // Disabled actions use up a tag too, so tags stay equal to the action's place
                    // in menu order, which is how a host's choice is looked up.
                    return Row{Row::Kind::Action, a.title, a.enabled, actions++, {}, {}, {}};
                },
            },
            entry.value);
        const double height = row.kind == Row::Kind::Separator ? separator_height : row_height;
        if (row.kind != Row::Kind::Separator) {
            // The text as it came is kept for the tooltip, while the row shows and measures its
            // one-line form.
            const std::string whole = std::exchange(row.text, platform::text::plain_line(row.text));
            const double width = std::ceil(measure.measure(row.text, font()).w);
            widest = std::max(widest, width);
            // Cut short by the menu's width: the tooltip shows it whole.
            if (width > widest_menu - 2 * row_inset && row.tooltip.empty()) row.tooltip = whole;
        }
        // Widths wait for the second loop, since the widest row isn't known yet. A text, a
        // separator and an action land at y 4, 26 and 35, and the menu is 57 + 4 = 61 points high.
        row.box = {0, y, 0, height};
        row.text_box = line_box(measure, row_inset, y, 0, height);
        y += height;
        out.rows.push_back(std::move(row));
    }
    out.width = std::clamp(widest + 2 * row_inset, narrowest_menu, widest_menu);
    out.height = y + menu_pad;
    for (auto& row : out.rows) {
        row.box.w = out.width;
        row.text_box.w = out.width - 2 * row_inset;
    }
    return out;
}

std::optional<std::size_t> row_at(const Menu& menu, double x, double y) {
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        const Row& row = menu.rows[i];
        // Texts and separators fail on kind and disabled actions on the flag, so neither
        // highlights nor yields a tag.
        if (row.kind == Row::Kind::Action && row.enabled && contains(row.box, x, y)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> tip_row_at(const Menu& menu, double x, double y) {
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        const Row& row = menu.rows[i];
        // Unlike row_at this takes disabled actions too, so a cut title can still be read in full.
        if (!row.tooltip.empty() && contains(row.box, x, y)) return i;
    }
    return std::nullopt;
}

std::optional<int64_t> tag_at(const Menu& menu, double x, double y) {
    const auto row = row_at(menu, x, y);
    if (!row) return std::nullopt;
    return menu.rows.at(*row).tag;
}

std::vector<Op> menu_ops(const Menu& menu, std::optional<std::size_t> hover,
                         const Palette& colours) {
    auto ops = framed_window(menu.width, menu.height, colours);
    const double text_width = menu.width - 2 * row_inset;
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        const Row& row = menu.rows[i];
        const Box& box = row.box;
        if (row.kind == Row::Kind::Separator) {
            ops.push_back(
                {Op::Fill{row_inset, box.y + box.h / 2 - 0.5, text_width, 1, 0, colours.dim}});
            continue;
        }
        Rgba colour = row.enabled ? colours.text : colours.dim;
        if (hover == i) {
            // The highlight has to come before the row's text in the list, or it would cover it.
            ops.push_back({Op::Fill{menu_pad, box.y, box.w - 2 * menu_pad, box.h, hover_radius,
                                    colours.accent}});
            colour = colours.background;
        }
        ops.push_back(text_op(row.text, colour, row.text_box));
    }
    return ops;
}

namespace {

// The text's paragraphs broken at spaces to fit the widest tooltip (a word wider than that
// between characters), at most `limit` lines.
std::vector<std::string> break_lines(Measure& measure, std::string_view text, std::size_t limit) {
    std::vector<std::string> lines;
    const double room = widest_tip - 2 * tip_pad;
    std::size_t start = 0;
    // With <= an empty text or one ending in a line break still gives its last, empty line.
    while (start <= text.size() && lines.size() < limit) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const auto paragraph = platform::text::plain_line(text.substr(start, end - start));
        start = end + 1;
        // Greedy breaking at spaces: a line grows word by word while it fits, each word with
        // the spaces typed before it (a caret lines up under its column), which a break drops.
        std::string line;
        std::size_t at = 0;
        while (at < paragraph.size() && lines.size() < limit) {
            const std::size_t word_start =
                std::min(paragraph.find_first_not_of(' ', at), paragraph.size());
            const std::size_t word_end =
                std::min(paragraph.find(' ', word_start), paragraph.size());
            // The piece carries the spaces before the word, so joining pieces restores the
            // paragraph exactly.
            const std::string piece = paragraph.substr(at, word_end - at);
            const std::size_t indent = word_start - at;
            at = word_end;
            if (measure.measure(line + piece, font()).w <= room) {
                line += piece;
                continue;
            }
            // A paragraph's first word keeps its indent.
            std::string_view word(piece);
            if (!line.empty()) {
                word.remove_prefix(indent);
                lines.push_back(std::exchange(line, {}));
            }
            // A word wider than a whole line breaks between characters.
            while (lines.size() < limit && measure.measure(word, font()).w > room) {
                const std::size_t cut = fitting(measure, word, room);
                lines.emplace_back(word.substr(0, cut));
                word.remove_prefix(cut);
            }
            line = std::string(word);
        }
        // At the limit the unfinished line is dropped, so a caller that must know whether text was
        // left over asks for one line more than it can show.
        if (lines.size() < limit) lines.push_back(std::move(line));
    }
    return lines;
}

// A line of a configuration problem's excerpt of its file: the gutter ("  |"), the bad line
// under its number ("3 | a = 1") or the caret under it.
bool excerpt_line(std::string_view line) {
    const std::size_t gutter = std::min(line.find_first_not_of(" 0123456789"), line.size());
    // A space must stand right before the bar, so "3 | a" passes while "3| a" and "| a" don't.
    if (gutter == 0 || line[gutter - 1] != ' ' || !line.substr(gutter).starts_with('|'))
        return false;
    return gutter + 1 == line.size() || line[gutter + 1] == ' ';
}

// Where the excerpt a text ends with begins; the text's size when it ends with none.
std::size_t excerpt_start(std::string_view text) {
    // Walks back line by line while lines look like an excerpt; start then rests on the line break
    // before the last one accepted. For "bad", "  |" and "3 | x" joined by line breaks it goes 13,
    // 7, 3 and the result is 4. A text ending in a line break has an empty last line, so no
    // excerpt.
    std::size_t start = text.size();
    while (start > 0) {
        const std::size_t line = text.rfind('\n', start - 1);
        const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
        if (!excerpt_line(text.substr(from, start - from))) break;
        if (from == 0) return 0;
        start = from - 1;
    }
    return start == text.size() ? start : start + 1;
}

} // namespace

Tip layout_tip(Measure& measure, std::string_view text) {
    Tip out;
    if (text.empty()) return out;
    // A problem's excerpt of its file, the bad line and its caret, outlives a cut: the lines
    // before it give way.
    std::size_t split = excerpt_start(text);
    std::vector<std::string> tail;
    if (split < text.size()) {
        tail = break_lines(measure, text.substr(split), most_tip_lines - 1);
        // The excerpt may take six of the eight lines, leaving two for a line of text and the
        // mark. A longer one is given up and the whole text is cut from its end instead.
        if (tail.size() > most_tip_lines - 2) {
            tail.clear();
            split = text.size();
        }
    }
    // The text before the excerpt, without the line break between them.
    const std::string_view head = split == text.size() ? text : text.substr(0, split - 1);
    const std::size_t room = most_tip_lines - tail.size();
    // One line beyond the room shows that something must go. With a three-line excerpt the room is
    // 5: if 6 lines come back, 4 stay, the mark follows, and the excerpt brings the total to 8.
    // When the text is all excerpt there is no head to add.
    if (split > 0) out.lines = break_lines(measure, head, room + 1);
    if (out.lines.size() > room) {
        out.lines.resize(room - 1);
        out.lines.emplace_back(cut_mark);
    }
    std::ranges::move(tail, std::back_inserter(out.lines));
    double widest = 0;
    for (const auto& line : out.lines)
        widest = std::max(widest, std::ceil(measure.measure(line, font()).w));
    out.width = std::min(widest + 2 * tip_pad, widest_tip);
    out.height = static_cast<double>(out.lines.size()) * tip_line + 2 * menu_pad;
    out.line_box = line_box(measure, tip_pad, menu_pad, out.width - 2 * tip_pad, tip_line);
    return out;
}

std::vector<Op> tip_ops(const Tip& tip, const Palette& colours) {
    auto ops = framed_window(tip.width, tip.height, colours);
    for (std::size_t i = 0; i < tip.lines.size(); ++i) {
        Box box = tip.line_box;
        box.y += static_cast<double>(i) * tip_line;
        ops.push_back(text_op(tip.lines[i], colours.text, box));
    }
    return ops;
}

double button_height(const std::optional<Box>& band) {
    return band ? band->h : pallwick::bar::status_strip;
}

Box button_frame(Box area, const std::optional<Box>& band, double width) {
    const Box& room = band ? *band : area;
    // In a room from 0 to 1000, an 84-point button starts at 908. One too wide for the room starts
    // at its left edge and runs over on the right.
    const double x = clamp_low(room.x + room.w - width - right_margin, room.x, room.x + room.w);
    return {x, room.y, width, button_height(band)};
}

Box popup_frame(Box anchor, double width, double height, Box area) {
    const double x = clamp_low(anchor.x + anchor.w - width, area.x, area.x + area.w - width);
    // The anchor's middle decides the side: at y 776 and 24 high on an 800-point display it is
    // 788, past 400, so a 61-point menu goes above, at 715.
    const bool low = anchor.y + anchor.h / 2 > area.y + area.h / 2;
    const double y =
        clamp_low(low ? anchor.y - height : anchor.y + anchor.h, area.y, area.y + area.h - height);
    return {x, y, width, height};
}

} // namespace pallwick::mac::bar::status::host
