#include "app/daemon/border.hpp"

#include "app/daemon/daemon.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

constexpr int32_t corner_extra = 12;

} // namespace

BorderLook border_look(Rect rect, config::Colour colour, int32_t width, int32_t main_height,
                       WindowId above) {
    const int64_t w = width;
    const int64_t top = int64_t{rect.y} - w;
    const int64_t height = int64_t{rect.h} + 2 * w;
    const Rect frame{saturate(int64_t{rect.x} - w), saturate(main_height - (top + height)),
                     saturate(int64_t{rect.w} + 2 * w), saturate(height)};
    return BorderLook{frame, main_height, colour, width, saturate(w + corner_extra), above};
}

std::optional<FocusBorder> FocusBorder::create(Platform& platform) {
    auto window = platform.create_border();
    if (!window) return std::nullopt;
    return FocusBorder(std::move(window));
}

void FocusBorder::show(Rect rect, config::Colour colour, int32_t width, int32_t main_height,
                       WindowId id) {
    if (shown_ && rect == rect_ && width == width_ && colour == colour_ && id == above_ &&
        main_height == main_height_)
        return;
    window_->show(border_look(rect, colour, width, main_height, id));
    shown_ = true;
    rect_ = rect;
    width_ = width;
    colour_ = colour;
    above_ = id;
    main_height_ = main_height;
}

void FocusBorder::hide() {
    if (!std::exchange(shown_, false)) return;
    window_->order_out();
}

void Placer::update_border(const Plan& plan) {
    const config::Config& config = parts_.config;
    const std::optional<WindowId> f = plan.focused;
    const bool wanted = plan.active && border_on(config) && f && f == parts_.focus.asked() &&
                        f != parts_.drag.window();

    std::optional<Rect> rect;
    if (const WindowRecord* record = wanted ? parts_.windows.find(*f) : nullptr) {
        if (record->placement.is(Applied::Kind::Tiled))
            rect = record->placement.settled.value_or(record->placement.applied->rect);
        else if (record->placement.is(Applied::Kind::Shown) && record->known)
            rect = record->known->frame;
    }

    if (!rect) {
        if (border) border->hide();
        return;
    }
    if (!border) border = FocusBorder::create(parts_.platform);
    if (!border) return;
    const MonitorSpec* main = main_display();
    const int32_t width = saturate(std::max<int64_t>(config.border.width, 1));
    border->show(*rect, config.border.focused, width, main ? main->rect.h : 0, *f);
}

std::expected<void, std::string> Daemon::show_shortcuts(const ShortcutAsk& how) {
    if (model.focused >= model.monitors.size())
        return std::unexpected(std::string("No monitor is connected"));
    const MonitorSpec* main = placer.main_display();
    return shortcut_panel.open(model.monitors.at(model.focused).spec.work, main ? main->rect.h : 0,
                               how, config, bound.problem_keys);
}

} // namespace pallwick::mac::daemon
