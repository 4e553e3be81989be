/*
 * Lays out one panel as a display list and answers the mouse from the click ranges that pass
 * records. Layout works with two cursors: R moves left past the gear, badge and readouts, then L
 * moves right past the pills, "paused" and the layout, and the title gets what is left between
 * them. Mouse calls look up the ranges of the latest layout, so one must have run before a click
 * can hit anything. Setters and hover changes only mark the view as needing display; the next
 * layout picks them up and clears the mark.
 */
#include "app/bar/view.hpp"
#include "app/client/logging.hpp"
#include "platform/cairo_painter.hpp"
#include "platform/cairo_text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/core.h>

namespace pallwick::mac::bar::view {
namespace {

using draw::Op;
using platform::Box;
using platform::Rgba;
using Kind = Target::Kind;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::view");
    return logger;
}

constexpr Rgba badge_fill{63 / 255.0, 185 / 255.0, 80 / 255.0, 1};
constexpr Rgba badge_text{13 / 255.0, 17 / 255.0, 23 / 255.0, 1};
constexpr double badge_hover_alpha = 0.85;
constexpr double pill_hover_alpha = 0.12;

// Where things go along the band, in points.
constexpr double right_margin = 10; // between the view's right end and the gear
constexpr double gear_room = 6;     // the gear's click range beyond its picture
constexpr double after_gear = 14;   // between the gear and what comes left of it
constexpr double badge_inset = 5;   // the badge's distance from the band's edges
constexpr double badge_pad = 7;     // between the badge's edge and its text
constexpr double badge_room = 4;    // the badge's click range beyond it
constexpr double after_badge = 14;  // between the badge and the readouts
constexpr double readout_gap = 16;  // between readouts
constexpr double left_margin = 6;   // before the first pill or the waiting text
constexpr double pill_inset = 4;    // the pill's distance from the band's edges
constexpr double pill_radius = 4;
constexpr double pill_pad = 7;        // between the pill's edge and its name
constexpr std::size_t most_icons = 5; // application icons in one pill
constexpr double icon_side = 16;
constexpr double icon_step = 19;     // from one icon in a pill to the next
constexpr double icon_gap = 4;       // between a pill's name and its first icon
constexpr double pill_gap = 3;       // between pills
constexpr double after_pills = 10;   // between the last pill and what follows
constexpr double without_pills = 16; // where "paused" or the layout start with no pills
constexpr double after_paused = 12;
constexpr double layout_room = 4; // the layout's click range beyond its text
constexpr double after_layout = 12;
constexpr double title_least = 24;     // the title shows only with more room than this
constexpr double title_icon_step = 22; // the focused window's icon before the title
constexpr double before_readouts = 12; // between the title's end and the readouts

Rgba rgba(const config::Colour& c, double alpha = 1) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha};
}

double font_points(float size) {
    // NaN is caught first because clamp would hand it back unchanged. Other sizes are bounded: 4
    // becomes 6 and 100 becomes 72.
    return std::isnan(size) ? 13.0 : std::clamp(double{size}, 6.0, 72.0);
}

// A display list under construction, with the ranges clicks pick.
struct Builder {
    std::vector<Op> ops;
    std::vector<Range> targets;

    void fill(Box b, double radius, Rgba colour) {
        ops.push_back({Op::Fill{b.x, b.y, b.w, b.h, radius, colour}});
    }
    // The run from `x`, at most `width` wide, cut with an ellipsis beyond.
    void text(const TextRun& run, double x, double width) {
        ops.push_back({Op::Text{run.text, run.font.size, run.font.weight, x, run.top, width,
                                run.height, run.colour, platform::Align::left, run.font.family}});
    }
    void text(const TextRun& run, double x) { text(run, x, run.width); }
    void image(const platform::ImageRef& image, Box b) {
        ops.push_back({Op::Image{image, b.x, b.y, b.w, b.h}});
    }
};

} // namespace

std::shared_ptr<Theme> Theme::make(const config::Bar& settings,
                                   const std::function<bool(std::string_view)>& installed,
                                   std::shared_ptr<draw::Icons> icons) {
    auto theme = std::make_shared<Theme>();
    theme->bar = settings;
    theme->icons = std::move(icons);
    const double size = font_points(settings.font_size);
    std::string family = settings.font;
    if (!installed(family)) {
        log()->info("the font \"{}\" isn't installed; the bar uses the system's monospaced font",
                    settings.font);
        // Only the fonts take the fallback; `theme->bar` keeps the family the settings name.
        family = platform::text::monospaced_family;
    }
    theme->font = {family, size, platform::Weight::regular};
    theme->bold = {family, size, platform::Weight::bold};
    return theme;
}

platform::ImageRef Theme::icon(int64_t window, const std::string& path, int side) const {
    if (!icons) return platform::generic_icon();
    return icons->get({window, path, side});
}

ThemeRef new_theme(const config::Bar& settings, std::shared_ptr<draw::Icons> icons) {
    return Theme::make(settings, platform::text::family_installed, std::move(icons));
}

double snap(double value, double scale) {
    // At scale 2, 5.3 becomes round(10.6) / 2 = 5.5. The scale must not be 0; layout passes at
    // least 1.
    return std::round(value * scale) / scale;
}

TextRun make_text(platform::Measure& measure, std::string text, const platform::FontSpec& font,
                  Rgba colour, double height, double scale) {
    const auto size = measure.measure(text, font);
    const auto metrics = measure.metrics(font);
    // Puts the baseline at (height + cap_height) / 2. In a band of 28 with capitals 10 high and an
    // ascender of 14, top is 19 - 14 = 5, so the capitals run from 9 to 19 with 9 free on both
    // sides.
    const double top = snap((height + metrics.cap_height) / 2 - metrics.ascender, scale);
    // The text is moved only now, after it was measured. Rounding the width up keeps a run drawn
    // at its own width from being cut.
    return {std::move(text), font, colour, std::ceil(size.w), std::ceil(size.h), top};
}

BarView::BarView(ThemeRef theme, Box frame, double scale)
    : theme_(std::move(theme)), scale_(scale), frame_(frame) {}

bool BarView::set_content(std::vector<Readout> readouts,
                          std::optional<pallwick::bar::Content> content,
                          std::optional<std::string> update) {
    // Equal content leaves the mark as it was, so a redraw already pending is not lost.
    if (content == content_ && readouts == readouts_ && update == update_) return false;
    readouts_ = std::move(readouts);
    content_ = std::move(content);
    update_ = std::move(update);
    needs_display_ = true;
    return true;
}

bool BarView::set_reserved(double width) {
    if (width == reserved_) return false;
    reserved_ = width;
    needs_display_ = true;
    return true;
}

// Not a mere query: it replaces the click ranges and clears the redraw mark even when the caller
// doesn't paint the list.
std::vector<Op> BarView::layout(platform::Measure& measure, double window_scale) {
    auto& theme = *theme_;
    const auto& bar = theme.bar;
    // Without a window scale the one given at construction serves, and neither may go below 1.
    const double s = std::max(window_scale > 0 ? window_scale : scale_, 1.0);
    const double W = frame_.w;
    const double H = frame_.h;
    const Rgba fg = rgba(bar.foreground);
    const Rgba dim = rgba(bar.dim);
    const Rgba accent = rgba(bar.accent);
    const Rgba background = rgba(bar.background);
    const auto hovering = [&](Target target) { return hover_ == target; };
    const auto text = [&](std::string t, const platform::FontSpec& font, Rgba colour) {
        return make_text(measure, std::move(t), font, colour, H, s);
    };
    const auto icon = [&](const pallwick::bar::AppRef& app, double x) -> std::optional<Op> {
        if (app.second.empty() || !bar.show_icons) return std::nullopt;
        const double top = snap((H - icon_side) / 2, s);
        // The picture is fetched in device pixels but placed in points: at scale 1.5 a 24 pixel
        // image fills 16 points.
        const int side = static_cast<int>(std::ceil(icon_side * s));
        return Op{Op::Image{theme.icon(app.first, app.second, side), x, top, icon_side, icon_side}};
    };
    Builder b;
    // Both ways out of layout go through here, so the ranges always match the list returned. It
    // empties the builder and may run only once.
    const auto finish = [&] {
        targets_ = std::move(b.targets);
        needs_display_ = false;
        return std::move(b.ops);
    };

    b.fill({0, 0, W, H}, 0, background);
    double R = W - reserved_ - right_margin;

    if (theme.gear) {
        // With font size 13, a width of 1000 and nothing reserved, R is 990 and the gear 14 wide
        // from 976. Its clicks run from 970 to 996, and R moves on to 962.
        const double side = font_points(bar.font_size) + 1;
        const double gw = std::ceil(side);
        const double x = R - gw;
        b.ops.push_back({Op::Gear{x, snap((H - side) / 2, s), side, side,
                                  hovering({Kind::Settings}) ? fg : dim}});
        b.targets.push_back({x - gear_room, x + gw + gear_room, {Kind::Settings}});
        R = x - after_gear;
    }

    if (update_) {
        const auto run = text(fmt::format("↑ {}", *update_), theme.bold, badge_text);
        const double bw = run.width + 2 * badge_pad;
        const double x = R - bw;
        const double alpha = hovering({Kind::Update}) ? badge_hover_alpha : 1.0;
        // A radius of half the height makes the ends round.
        b.fill({x, badge_inset, bw, H - 2 * badge_inset}, (H - 2 * badge_inset) / 2,
               badge_fill.with_alpha(alpha));
        b.text(run, x + badge_pad);
        b.targets.push_back({x - badge_room, x + bw + badge_room, {Kind::Update}});
        // The gap of 14 to the gear is more than the two click margins, 6 and 4, so their ranges
        // don't meet.
        R = x - after_badge;
    }

    for (const auto& readout : readouts_) {
        const auto run = text(readout.text, theme.font, readout.dim ? dim : fg);
        R -= run.width;
        b.text(run, R);
        // Also taken after the last readout, so the title ends 16 + 12 = 28 points short of it.
        // Readouts are not dropped when the band is narrow.
        R -= readout_gap;
    }

    double L = left_margin;
    // Nothing has come from the window manager, or it is away: only the gear and the badge can be
    // clicked.
    if (!content_) {
        const auto run = text("waiting for pallwick…", theme.font, dim);
        b.text(run, left_margin, std::max(R - left_margin, 1.0));
        return finish();
    }
    const auto& content = *content_;

    for (const auto& segment : content.segments) {
        const auto name = text(segment.name, theme.bold, segment.active ? background : fg);
        // Seven applications give n = 5 and an icon room of 19 * 5 + 4 = 99 points; the other two
        // are not shown.
        const std::size_t n = bar.show_icons ? std::min(most_icons, segment.apps.size()) : 0;
        const double icon_room = n > 0 ? icon_step * static_cast<double>(n) + icon_gap : 0;
        const double pw = name.width + 2 * pill_pad + icon_room;
        const Target target{Kind::Workspace, segment.index};
        const Box pill{L, pill_inset, pw, H - 2 * pill_inset};
        // `active` has three cases: unset leaves the pill unfilled unless hovered, true fills it
        // with the accent and false with the dim colour. A filled pill has its name in the
        // background colour and shows no hover.
        if (segment.active)
            b.fill(pill, pill_radius, *segment.active ? accent : dim);
        else if (hovering(target))
            b.fill(pill, pill_radius, rgba(bar.foreground, pill_hover_alpha));
        b.text(name, L + pill_pad);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = L + pill_pad + name.width + icon_gap + icon_step * double(i);
            // An application without a path leaves its slot blank; the room was counted from n, so
            // the icons after it keep their places.
            if (auto op = icon(segment.apps[i], x)) b.ops.push_back(std::move(*op));
        }
        // Covers just the pill, so the 3 points between two pills pick nothing.
        b.targets.push_back({L, L + pw, target});
        L += pw + pill_gap;
    }
    L = content.segments.empty() ? without_pills : L + after_pills;

    if (content.paused) {
        const auto run = text("paused", theme.bold, accent);
        b.text(run, L);
        L += run.width + after_paused;
    }

    if (bar.show_layout && !content.layout.empty()) {
        const auto run = text(content.layout, theme.font, hovering({Kind::Layout}) ? fg : dim);
        b.text(run, L);
        b.targets.push_back({L - layout_room, L + run.width + layout_room, {Kind::Layout}});
        L += run.width + after_layout;
    }

    // Compared before the icon's step is taken, so the room left for the text can still turn out
    // negative.
    if (bar.show_title && !content.title.empty() && R - L > title_least) {
        // The same conditions as in `icon`, so the title moves over only when an icon is drawn.
        if (content.focused && bar.show_icons && !content.focused->second.empty()) {
            if (auto op = icon(*content.focused, L)) b.ops.push_back(std::move(*op));
            L += title_icon_step;
        }
        const auto run = text(content.title, theme.font, fg);
        // With 25 points of room and an icon, 25 - 22 - 12 = -9 is left, and the width becomes 1.
        b.text(run, L, std::max(R - L - before_readouts, 1.0));
    }
    return finish();
}

void BarView::draw(platform::Painter& painter, double window_scale) {
    draw::paint(painter, layout(painter, window_scale), std::nullopt);
}

std::optional<Target> BarView::target_at(double x) const {
    // The first match wins. Ranges can overlap when the band is too narrow, and then the gear and
    // the badge, recorded first, go before pills and the layout.
    for (const auto& range : targets_)
        if (x >= range.start && x < range.end) return range.target;
    return std::nullopt;
}

std::optional<Deed> BarView::mouse_up(double x) const {
    const auto target = target_at(x);
    if (!target) return std::nullopt;
    switch (target->kind) {
    case Kind::Layout:
    case Kind::Settings:
        return RunPallwick{"settings"};
    case Kind::Update:
        return RunPallwick{"update"};
    case Kind::Workspace:
        // The content may have been taken away since the layout that recorded this range.
        if (!content_) return std::nullopt;
        // Indices count from 0 and the commands from 1: monitor 0 and index 2 give "focus-monitor
        // 1", then "workspace 3". The monitor comes first.
        return SendCommands{{fmt::format("focus-monitor {}", content_->monitor + 1),
                             fmt::format("workspace {}", target->index + 1)}};
    }
    return std::nullopt;
}

bool BarView::mouse_moved(double x) {
    auto target = target_at(x);
    // Moving within one target, or across empty stretches, asks for no redraw. Layout doesn't work
    // the hover out again, so it stays until the pointer next moves or leaves.
    if (target == hover_) return false;
    hover_ = target;
    needs_display_ = true;
    return true;
}

bool BarView::mouse_exited() {
    if (!hover_) return false;
    hover_.reset();
    needs_display_ = true;
    return true;
}

int64_t bar_level(const char* value) {
    constexpr int64_t fallback = -1;
    if (!value) return fallback;
    std::string_view text(value);
    // from_chars takes a minus sign but no plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    // One plus sign is gone by now, but `value[0]` still shows it: "++5" and "+-5" are both
    // refused, as is a lone "+".
    if (text.empty() || text.starts_with('+') || (text.starts_with('-') && value[0] == '+'))
        return fallback;
    int64_t level = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    // Text left over, as in "12px", and numbers beyond 64 bits both give the fallback.
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    return level;
}

} // namespace pallwick::mac::bar::view
