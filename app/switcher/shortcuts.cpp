/*
 * Turns the configured key bindings into a paged reference panel and puts it on screen. Opening
 * sizes the panel from the number of bindings and the work area, creates the window and its
 * canvas, then renders page 0; rendering lists the bindings again and hands the drawing operations
 * to the canvas. The stored geometry ties these steps together: it is computed once per opening,
 * so a later render with more bindings keeps the old page count until the panel is opened again.
 */
#include "app/switcher/shortcuts.hpp"

#include "core/command.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace pallwick::mac::shortcuts {

namespace {

using draw::Op;

constexpr double pad = 24;
// `geometry` writes this row height, the 84 above the rows and the 400 of a column as plain
// numbers too, so a change here has to be made there as well.
constexpr double line_height = 27;
constexpr double top_of_rows = 84;
constexpr double column_width = 400;
constexpr double text_size = 13;

uint32_t rgb(config::Colour c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | uint32_t{c.b};
}

std::size_t ceil_div(std::size_t a, std::size_t b) {
    // Adding b - 1 first makes the integer division round up: 30 bindings at 27 a column give 56 /
    // 27 = 2. A zero divisor yields 0 instead of trapping.
    return b == 0 ? 0 : (a + b - 1) / b;
}

// Halves away from zero, as the panel's placement rounds.
int64_t half(int64_t v) {
    // Integer division would cut towards zero: 391 becomes 196 here, not 195, and -3 becomes -2,
    // not -1.
    return static_cast<int64_t>(std::round(static_cast<double>(v) / 2));
}

} // namespace

// Gives exactly one row per binding, in configuration order; `open` relies on this when it sizes
// the panel from the number of bindings alone.
std::vector<Row> rows(const config::Config& config, std::span<const Hotkey> problem_keys) {
    std::vector<Row> out;
    out.reserve(config.bindings.size());
    for (const config::Binding& b : config.bindings) {
        std::string command = b.command.to_string();
        // An application id missing from the configuration keeps the printed command as its text.
        if (const auto* app = std::get_if<Command::App>(&b.command.value))
            if (const auto found = config.apps.find(app->id); found != config.apps.end())
                command = fmt::format("app {}", found->second.name);
        const bool unavailable = std::ranges::find(problem_keys, b.hotkey) != problem_keys.end();
        out.push_back(Row{b.hotkey.label(), std::move(command), unavailable});
    }
    return out;
}

uint32_t mix(uint32_t background, uint32_t foreground, double f) {
    uint32_t out = 0;
    for (const int shift : {16, 8, 0}) {
        const double b = (background >> shift) & 0xff;
        const double g = (foreground >> shift) & 0xff;
        // With f = 0.16, a channel of 32 moving towards 224 gives 62.72, stored as 63. The clamp
        // keeps an f outside 0 to 1 from spilling bits into the neighbouring channel.
        const double v = std::clamp(std::round(b + (g - b) * f), 0.0, 255.0);
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

Colors colors(const config::Bar& bar) {
    Colors c{rgb(bar.background), rgb(bar.foreground), rgb(bar.accent), rgb(bar.dim), 0, 0};
    c.border = mix(c.background, c.foreground, 0.16);
    c.pill = mix(c.background, c.foreground, 0.09);
    return c;
}

std::optional<std::string> font_name(const config::Bar& bar) {
    if (unicode::trim(bar.font).empty()) return std::nullopt;
    return bar.font;
}

Geometry geometry(Rect work, std::size_t count) {
    // Leaves 32 points of the work area free in each direction. The lower bound of 1 keeps sizes
    // positive on a tiny area, and the 1100 cap means there are never more than two columns, as
    // (1100 - 48) / 400 is 2.
    const int64_t avail_w = std::min<int64_t>(1100, std::max<int64_t>(1, int64_t{work.w} - 32));
    const int64_t avail_h = std::min<int64_t>(1000, std::max<int64_t>(1, int64_t{work.h} - 32));
    const auto max_columns =
        static_cast<std::size_t>(std::max<int64_t>(1, (avail_w - 48) / int64_t{400}));
    // Floors, also for the negative values of a tiny area.
    const auto max_rows = static_cast<std::size_t>(std::max<int64_t>(
        1, static_cast<int64_t>(std::floor(double(avail_h - 84 - 44) / line_height))));

    Geometry g;
    // Columns are added only when one column can't hold the rows. In a 1440 x 900 area 27 rows
    // fit, so 30 bindings take two columns of 15 on one page, and the panel is 848 x 509 at offset
    // (296, 196).
    g.columns = count == 0 ? 1 : std::min(ceil_div(count, max_rows), max_columns);
    g.pages = std::max<std::size_t>(1, ceil_div(count, g.columns * max_rows));
    int64_t bottom = 20;
    if (g.pages == 1) {
        g.rows = std::max<std::size_t>(1, ceil_div(count, g.columns));
    } else {
        // With several pages each one has the full height, so the panel keeps its size while
        // paging; the deeper bottom margin makes room for the page line.
        g.rows = max_rows;
        bottom = 44;
    }
    g.w = std::min<int64_t>(48 + 400 * static_cast<int64_t>(g.columns), avail_w);
    g.h = std::min<int64_t>(84 + 27 * static_cast<int64_t>(g.rows) + bottom, avail_h);
    g.x = work.x + half(work.w - g.w);
    g.top = work.y + half(work.h - g.h);
    return g;
}

std::vector<Op> layout(const Page& p, draw::Measure& measure) {
    const double W = static_cast<double>(p.geometry.w);
    const double H = static_cast<double>(p.geometry.h);
    const Colors& c = p.colors;
    std::vector<Op> ops;
    ops.push_back({Op::Fill{0, 0, W, H, 12, c.background}});
    ops.push_back({Op::Border{0, 0, W, H, 12, 1, c.border}});
    ops.push_back({Op::Text{"Keyboard shortcuts", 20, draw::Weight::semibold, pad, 16, W - 48, 30,
                            c.foreground, draw::Align::left}});
    const std::string hint =
        p.held ? fmt::format("Hold {} · release to dismiss", *p.held) : "Esc to dismiss";
    ops.push_back({Op::Text{hint, text_size, draw::Weight::regular, pad, 48, W - 48, 22, c.dim,
                            draw::Align::left}});

    if (p.rows.empty()) {
        ops.push_back(
            {Op::Text{"No shortcuts configured. Add them under [bindings] in the config file.",
                      text_size, draw::Weight::regular, pad, top_of_rows, W - 48, line_height,
                      c.dim, draw::Align::left}});
        return ops;
    }

    double widest = 0;
    // Measures the rows of all pages, not just this one, so the key pills keep their width from
    // page to page.
    for (const Row& row : p.rows) {
        const auto run = draw::text_run(row.key, draw::Weight::regular, p.font, c.accent, text_size,
                                        draw::Align::centre);
        widest = std::max(widest, std::ceil(measure.measure(run).w));
    }
    // A widest label of 60 points gives pills of 76; very long labels stop at 170 so the command
    // keeps its space.
    const double k = std::clamp(widest + 16, 44.0, 170.0);
    const auto columns = static_cast<double>(p.geometry.columns);
    const double cw = (W - 48) / columns;

    const std::size_t per_page = p.geometry.rows * p.geometry.columns;
    // A page number past the end gives an empty range rather than reading beyond the rows.
    const std::size_t first = std::min(p.page * per_page, p.rows.size());
    const std::size_t last = std::min(first + per_page, p.rows.size());
    for (std::size_t i = 0; i < last - first; ++i) {
        const Row& row = p.rows[first + i];
        // Fills a column from top to bottom before starting the next: with 15 rows, item 16 lands
        // in column 1, row 1.
        const double x = pad + static_cast<double>(i / p.geometry.rows) * cw;
        const double y = top_of_rows + static_cast<double>(i % p.geometry.rows) * line_height;
        ops.push_back({Op::Fill{x, y + 3, k, 21, 5, c.pill}});
        ops.push_back({Op::Text{row.key, text_size, draw::Weight::regular, x + 4, y + 3, k - 8, 21,
                                row.unavailable ? c.dim : c.accent, draw::Align::centre}});
        ops.push_back(
            {Op::Text{row.unavailable ? fmt::format("{} (unavailable)", row.command) : row.command,
                      text_size, draw::Weight::regular, x + k + 12, y, cw - k - 24, line_height,
                      row.unavailable ? c.dim : c.foreground, draw::Align::left}});
    }
    if (p.geometry.pages > 1)
        ops.push_back({Op::Text{fmt::format("Page {} of {} · click for the next page, or scroll",
                                            p.page + 1, p.geometry.pages),
                                text_size, draw::Weight::regular, pad, H - 34, W - 48, 22, c.dim,
                                draw::Align::left}});
    return ops;
}

std::expected<std::size_t, std::string> ShortcutPanel::open(Rect work, int32_t main_height,
                                                            std::optional<Hotkey> held,
                                                            const Content& content) {
    // Has to come before `held_` is set, because closing a shown panel clears it.
    close();
    geometry_ = geometry(work, content.config.bindings.size());
    held_ = held;
    const auto w = static_cast<double>(geometry_.w);
    const auto h = static_cast<double>(geometry_.h);
    // The geometry counts down from the top, the window frame up from the bottom of the main
    // display: height 900, top 196 and panel height 509 give 195.
    const draw::R frame{static_cast<double>(geometry_.x),
                        static_cast<double>(main_height - geometry_.top - geometry_.h), w, h};
    auto panel = draw::new_panel(frame);
    if (!panel) return std::unexpected(panel.error());
    panel_ = std::move(*panel);
    panel_->set_level(draw::panel_level);
    panel_->set_frame(frame, main_height);
    auto canvas = draw::Canvas::create(on_mouse_);
    // The font and the canvas must both be in place before `render`, which reads the font back
    // from the canvas and does nothing while the panel has no content.
    if (auto font = font_name(content.config.bar)) canvas->set_font_name(std::move(*font));
    panel_->set_content(std::move(canvas));
    render(0, content);
    panel_->order_front_regardless();
    return geometry_.pages;
}

void ShortcutPanel::render(std::size_t page, const Content& content) {
    if (!panel_ || !panel_->content()) return;
    draw::Canvas& canvas = *panel_->content();
    const std::vector<Row> listed = rows(content.config, content.problem_keys);
    const std::optional<std::string> held =
        held_ ? std::optional<std::string>(held_->label()) : std::nullopt;
    canvas.set(
        layout(Page{geometry_, page, listed, colors(content.config.bar), canvas.font_name(), held},
               draw::text_measure()));
    canvas.dump("shortcuts");
}

// Does nothing when no panel is shown, so it can be called repeatedly. The geometry is kept, so
// `shape` still reports the last panel.
void ShortcutPanel::close() {
    if (!panel_) return;
    panel_->order_out();
    panel_.reset();
    held_.reset();
}

} // namespace pallwick::mac::shortcuts
