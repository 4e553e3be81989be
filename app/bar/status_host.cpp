#include "app/bar/status_host.hpp"

#include "app/bar/status.hpp"
#include "core/config.hpp"
#include "core/overloaded.hpp"
#include "platform/cairo_paint.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pallwick::mac::bar::status::host {
namespace {

using platform::Box;
using platform::Painter;
using platform::Rgba;

constexpr double pad = 6;
constexpr double glyph_side = 18;
constexpr double title_gap = 4;
constexpr double menu_pad = 4;
constexpr double row_height = 22;
constexpr double separator_height = 9;
constexpr double row_inset = 12;
constexpr double narrowest_menu = 160;
constexpr double tip_pad = 8;
constexpr double tip_line = 18;
constexpr double right_margin = 8;

Rgba rgba(const config::Colour& c) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1};
}

// The bar's own default colours, so the item looks like the bar beside it.
struct Palette {
    Rgba background, text, dim, accent;
};

const Palette& palette() {
    static const Palette colours = [] {
        const config::Bar defaults;
        return Palette{rgba(defaults.background), rgba(defaults.foreground), rgba(defaults.dim),
                       rgba(defaults.accent)};
    }();
    return colours;
}

// A one-line text box in the band [y, y + h) whose capitals sit in its middle.
Box line_box(Painter& painter, double x, double y, double w, double h) {
    const auto metrics = painter.metrics(font());
    const double top = y + std::round((h + metrics.cap_height) / 2 - metrics.ascender);
    return {x, top, w, y + h - top};
}

void frame_window(Painter& painter, double w, double h) {
    painter.fill_rect({0, 0, w, h}, palette().background);
    painter.stroke_rounded({0.5, 0.5, w - 1, h - 1}, 0, 1, palette().dim);
}

bool contains(const Box& box, double x, double y) {
    return x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
}

// `value` within [low, high], `low` winning when the range is empty.
double clamp_low(double value, double low, double high) {
    return std::max(low, std::min(value, high));
}

// The bytes of `text`'s longest start that fits `room`, whole characters and at least one.
std::size_t fitting(Painter& painter, std::string_view text, double room) {
    const auto next = [&](std::size_t at) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    std::size_t fits = std::min(next(0), text.size());
    while (fits < text.size()) {
        const std::size_t longer = next(fits);
        if (painter.measure(text.substr(0, longer), font()) > room) break;
        fits = longer;
    }
    return fits;
}

} // namespace

const platform::FontSpec& font() {
    static const platform::FontSpec spec{"Sans", 13, false};
    return spec;
}

ButtonLayout layout_button(Painter& painter, const Button& button, double height) {
    ButtonLayout out;
    out.height = height;
    // A band lower than the glyph shrinks it.
    const double side = std::clamp(height, 0.0, glyph_side);
    out.glyph = {pad + (glyph_side - side) / 2, (height - side) / 2, side, side};
    out.width = pad + glyph_side + pad;
    if (button.image_only || button.title.empty()) return out;
    out.title = platform::paint::plain_line(button.title);
    const double width = std::min(std::ceil(painter.measure(out.title, font())), longest_title);
    const double x = pad + glyph_side + title_gap;
    out.title_box = line_box(painter, x, 0, width, height);
    out.width = x + width + pad;
    return out;
}

void draw_button(Painter& painter, const Button& button, const ButtonLayout& layout) {
    painter.fill_rect({0, 0, layout.width, layout.height}, palette().background);
    draw_glyph(painter, icon_image(button.filled), layout.glyph, palette().text);
    if (!layout.title.empty())
        painter.text_in(layout.title, font(), palette().text, layout.title_box);
}

Menu layout_menu(Painter& painter, const std::vector<pallwick::bar::MenuEntry>& entries) {
    using Entry = pallwick::bar::MenuEntry;
    Menu out;
    double y = menu_pad;
    double widest = 0;
    int64_t actions = 0;
    for (const auto& entry : entries) {
        Row row = std::visit(
            Overloaded{
                [](const Entry::Text& t) {
                    return Row{Row::Kind::Text, t.text, false, -1, {}, t.tooltip.value_or("")};
                },
                [](const Entry::Separator&) {
                    return Row{Row::Kind::Separator, {}, false, -1, {}, {}};
                },
                [&](const Entry::Action& a) {
                    return Row{Row::Kind::Action, a.title, a.enabled, actions++, {}, {}};
                },
            },
            entry.value);
        const double height = row.kind == Row::Kind::Separator ? separator_height : row_height;
        if (row.kind != Row::Kind::Separator) {
            const std::string whole =
                std::exchange(row.text, platform::paint::plain_line(row.text));
            const double width = std::ceil(painter.measure(row.text, font()));
            widest = std::max(widest, width);
            // Cut short by the menu's width: the tooltip shows it whole.
            if (width > widest_menu - 2 * row_inset && row.tooltip.empty()) row.tooltip = whole;
        }
        row.box = {0, y, 0, height};
        y += height;
        out.rows.push_back(std::move(row));
    }
    out.width = std::clamp(widest + 2 * row_inset, narrowest_menu, widest_menu);
    out.height = y + menu_pad;
    for (auto& row : out.rows)
        row.box.w = out.width;
    return out;
}

std::optional<std::size_t> row_at(const Menu& menu, double x, double y) {
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        const Row& row = menu.rows[i];
        if (row.kind == Row::Kind::Action && row.enabled && contains(row.box, x, y)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> tip_row_at(const Menu& menu, double x, double y) {
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        const Row& row = menu.rows[i];
        if (!row.tooltip.empty() && contains(row.box, x, y)) return i;
    }
    return std::nullopt;
}

std::optional<int64_t> tag_at(const Menu& menu, double x, double y) {
    const auto row = row_at(menu, x, y);
    if (!row) return std::nullopt;
    return menu.rows.at(*row).tag;
}

void draw_menu(Painter& painter, const Menu& menu, std::optional<std::size_t> hover) {
    const Palette& colours = palette();
    frame_window(painter, menu.width, menu.height);
    const double text_width = menu.width - 2 * row_inset;
    for (std::size_t i = 0; i < menu.rows.size(); ++i) {
        const Row& row = menu.rows[i];
        const Box& box = row.box;
        if (row.kind == Row::Kind::Separator) {
            painter.fill_rect({row_inset, box.y + box.h / 2 - 0.5, text_width, 1}, colours.dim);
            continue;
        }
        Rgba colour = row.enabled ? colours.text : colours.dim;
        if (hover == i) {
            painter.fill_rounded({menu_pad, box.y, box.w - 2 * menu_pad, box.h}, 4, colours.accent);
            colour = colours.background;
        }
        painter.text_in(row.text, font(), colour,
                        line_box(painter, row_inset, box.y, text_width, box.h));
    }
}

Tip layout_tip(Painter& painter, std::string_view text) {
    Tip out;
    if (text.empty()) return out;
    double widest = 0;
    std::size_t start = 0;
    const double room = widest_tip - 2 * tip_pad;
    const auto add = [&](std::string line) {
        widest = std::max(widest, std::ceil(painter.measure(line, font())));
        out.lines.push_back(std::move(line));
    };
    while (start <= text.size() && out.lines.size() < most_tip_lines) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const auto paragraph = platform::paint::plain_line(text.substr(start, end - start));
        start = end + 1;
        // Greedy breaking at spaces: a line grows word by word while it fits.
        std::string line;
        std::size_t at = 0;
        while (at <= paragraph.size() && out.lines.size() < most_tip_lines) {
            const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
            std::string_view word(paragraph.data() + at, space - at);
            at = space + 1;
            std::string longer = line.empty() ? std::string(word) : line + " " + std::string(word);
            if (painter.measure(longer, font()) <= room) {
                line = std::move(longer);
                continue;
            }
            if (!line.empty()) add(std::exchange(line, {}));
            // A word wider than a whole line breaks between characters.
            while (out.lines.size() < most_tip_lines && painter.measure(word, font()) > room) {
                const std::size_t cut = fitting(painter, word, room);
                add(std::string(word.substr(0, cut)));
                word.remove_prefix(cut);
            }
            line = std::string(word);
        }
        if (out.lines.size() < most_tip_lines) add(std::move(line));
    }
    out.width = std::min(widest + 2 * tip_pad, widest_tip);
    out.height = static_cast<double>(out.lines.size()) * tip_line + 2 * menu_pad;
    return out;
}

void draw_tip(Painter& painter, const Tip& tip) {
    frame_window(painter, tip.width, tip.height);
    for (std::size_t i = 0; i < tip.lines.size(); ++i) {
        const double y = menu_pad + static_cast<double>(i) * tip_line;
        painter.text_in(tip.lines[i], font(), palette().text,
                        line_box(painter, tip_pad, y, tip.width - 2 * tip_pad, tip_line));
    }
}

double button_height(const std::optional<Box>& band) {
    return band ? band->h : pallwick::bar::status_strip;
}

Box button_frame(Box area, const std::optional<Box>& band, double width) {
    const Box& room = band ? *band : area;
    const double x = clamp_low(room.x + room.w - width - right_margin, room.x, room.x + room.w);
    return {x, room.y, width, button_height(band)};
}

Box below(Box anchor, double width, double height, Box area) {
    const double x = clamp_low(anchor.x + anchor.w - width, area.x, area.x + area.w - width);
    const double y = clamp_low(anchor.y + anchor.h, area.y, area.y + area.h - height);
    return {x, y, width, height};
}

} // namespace pallwick::mac::bar::status::host
