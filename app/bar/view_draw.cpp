#include "app/bar/view.hpp"
#include "app/client/logging.hpp"
#include "platform/cairo_painter.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/core.h>

namespace pallwick::mac::bar::view {
namespace {

using platform::Box;
using platform::Rgba;
using Kind = Target::Kind;

const auto& log() {
    static const auto logger = logging::logger("pallwick_app::mac::bar::view");
    return logger;
}

// Our bundled family, which stands in where the configured one is missing.
constexpr std::string_view fallback_family = "JetBrains Mono";

constexpr Rgba badge_fill{63 / 255.0, 185 / 255.0, 80 / 255.0, 1};
constexpr Rgba badge_text{13 / 255.0, 17 / 255.0, 23 / 255.0, 1};

Rgba rgba(const config::Colour& c, double alpha = 1) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha};
}

double font_points(float size) {
    return std::isnan(size) ? 13.0 : std::clamp(double{size}, 6.0, 72.0);
}

} // namespace

std::shared_ptr<Theme> Theme::make(const config::Bar& settings,
                                   const std::function<bool(std::string_view)>& installed) {
    auto theme = std::make_shared<Theme>();
    theme->bar = settings;
    const double size = font_points(settings.font_size);
    std::string family = settings.font;
    if (!installed(family)) {
        log()->info("the font \"{}\" isn't installed; the bar uses the system's monospaced font",
                    settings.font);
        family = fallback_family;
    }
    theme->font = {family, size, false};
    theme->bold = {family, size, true};
    return theme;
}

ThemeRef new_theme(const config::Bar& settings) {
    return Theme::make(settings, platform::font_installed);
}

double snap(double value, double scale) {
    return std::round(value * scale) / scale;
}

TextRun make_text(platform::Painter& painter, std::string text, const platform::FontSpec& font,
                  Rgba colour, bool truncate, double height, double scale) {
    const double width = std::ceil(painter.measure(text, font));
    const auto metrics = painter.metrics(font);
    const double top = snap((height + metrics.cap_height) / 2 - metrics.ascender, scale);
    return {std::move(text), font, colour, truncate, width, top};
}

void draw_icon(platform::Painter& painter, Theme& theme, const std::string& path, double x,
               double height, double scale) {
    if (path.empty() || !theme.bar.show_icons) return;
    auto found = theme.icons.find(path);
    if (found == theme.icons.end())
        found = theme.icons.emplace(path, painter.load_icon(path)).first;
    painter.image(found->second, {x, snap((height - 16) / 2, scale), 16, 16});
}

BarView::BarView(ThemeRef theme, Box frame, double scale)
    : theme_(std::move(theme)), scale_(scale), frame_(frame) {}

bool BarView::set_content(std::vector<Readout> readouts,
                          std::optional<pallwick::bar::Content> content,
                          std::optional<std::string> update) {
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

void BarView::draw(platform::Painter& painter, double window_scale) {
    auto& theme = *theme_;
    const auto& bar = theme.bar;
    const double s = std::max(window_scale > 0 ? window_scale : scale_, 1.0);
    const double W = frame_.w;
    const double H = frame_.h;
    const Rgba fg = rgba(bar.foreground);
    const Rgba dim = rgba(bar.dim);
    const Rgba accent = rgba(bar.accent);
    const Rgba background = rgba(bar.background);
    const auto hovering = [&](Target target) { return hover_ == target; };
    const auto text = [&](std::string t, const platform::FontSpec& font, Rgba colour,
                          bool truncate = false) {
        return make_text(painter, std::move(t), font, colour, truncate, H, s);
    };
    std::vector<Range> targets;

    painter.fill_rect({0, 0, W, H}, background);
    double R = W - reserved_ - 10;

    if (theme.gear) {
        const Box size = painter.gear_size(font_points(bar.font_size) + 1);
        const double gw = std::ceil(size.w);
        const double x = R - gw;
        painter.gear({x, snap((H - size.h) / 2, s), size.w, size.h},
                     hovering({Kind::Settings}) ? fg : dim);
        targets.push_back({x - 6, x + gw + 6, {Kind::Settings}});
        R = x - 14;
    }

    if (update_) {
        const auto run = text(fmt::format("↑ {}", *update_), theme.bold, badge_text);
        const double bw = run.width + 14;
        const double x = R - bw;
        auto fill = badge_fill;
        fill.a = hovering({Kind::Update}) ? 0.85 : 1.0;
        painter.fill_rounded({x, 5, bw, H - 10}, (H - 10) / 2, fill);
        painter.text_at(run.text, run.font, run.colour, x + 7, run.top);
        targets.push_back({x - 4, x + bw + 4, {Kind::Update}});
        R = x - 14;
    }

    for (const auto& readout : readouts_) {
        const auto run = text(readout.text, theme.font, readout.dim ? dim : fg);
        R -= run.width;
        painter.text_at(run.text, run.font, run.colour, R, run.top);
        R -= 16;
    }

    double L = 6;
    if (!content_) {
        const auto run = text("waiting for pallwick…", theme.font, dim, true);
        painter.text_in(run.text, run.font, run.colour,
                        {6, run.top, std::max(R - 6, 1.0), H - run.top});
        targets_ = std::move(targets);
        needs_display_ = false;
        return;
    }
    const auto& content = *content_;

    for (const auto& segment : content.segments) {
        const auto name = text(segment.name, theme.bold, segment.active ? background : fg);
        const std::size_t n = bar.show_icons ? std::min<std::size_t>(5, segment.apps.size()) : 0;
        const double icon_room = n > 0 ? 19.0 * static_cast<double>(n) + 4 : 0;
        const double pw = name.width + 14 + icon_room;
        const Target target{Kind::Workspace, segment.index};
        const Box pill{L, 4, pw, H - 8};
        if (segment.active)
            painter.fill_rounded(pill, 4, *segment.active ? accent : dim);
        else if (hovering(target))
            painter.fill_rounded(pill, 4, rgba(bar.foreground, 0.12));
        painter.text_at(name.text, name.font, name.colour, L + 7, name.top);
        for (std::size_t i = 0; i < n; ++i)
            draw_icon(painter, theme, segment.apps[i].second,
                      L + 7 + name.width + 4 + 19.0 * static_cast<double>(i), H, s);
        targets.push_back({L, L + pw, target});
        L += pw + 3;
    }
    L = content.segments.empty() ? 16 : L + 10;

    if (content.paused) {
        const auto run = text("paused", theme.bold, accent);
        painter.text_at(run.text, run.font, run.colour, L, run.top);
        L += run.width + 12;
    }

    if (bar.show_layout && !content.layout.empty()) {
        const auto run = text(content.layout, theme.font, hovering({Kind::Layout}) ? fg : dim);
        painter.text_at(run.text, run.font, run.colour, L, run.top);
        targets.push_back({L - 4, L + run.width + 4, {Kind::Layout}});
        L += run.width + 12;
    }

    if (bar.show_title && !content.title.empty() && R - L > 24) {
        if (content.focused && bar.show_icons && !content.focused->second.empty()) {
            draw_icon(painter, theme, content.focused->second, L, H, s);
            L += 22;
        }
        const auto run = text(content.title, theme.font, fg, true);
        painter.text_in(run.text, run.font, run.colour,
                        {L, run.top, std::max(R - L - 12, 1.0), H - run.top});
    }

    targets_ = std::move(targets);
    needs_display_ = false;
}

std::optional<Target> BarView::target_at(double x) const {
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
        if (!content_) return std::nullopt;
        return SendCommands{{fmt::format("focus-monitor {}", content_->monitor + 1),
                             fmt::format("workspace {}", target->index + 1)}};
    }
    return std::nullopt;
}

bool BarView::mouse_moved(double x) {
    auto target = target_at(x);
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
    if (text.empty() || text.starts_with('+') || (text.starts_with('-') && value[0] == '+'))
        return fallback;
    int64_t level = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    return level;
}

} // namespace pallwick::mac::bar::view
