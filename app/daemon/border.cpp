/*
 * Works out where the outline round the focused window goes, and shows, moves or hides it.
 * Placer::update_border takes the rect from the window's record, border_look clips the outline to
 * the display's work area and flips it to bottom-left coordinates, and FocusBorder calls the
 * platform when the look differs from the last one shown. The platform window is made when there
 * is first a look to show, and is kept while hidden. Opening the key-binding panel is here as
 * well, and needs the same main display height for its coordinates.
 */
#include "app/daemon/border.hpp"

#include "app/daemon/daemon.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

constexpr int32_t corner_extra = 12;

} // namespace

std::optional<BorderLook> border_look(Rect rect, Rect area, config::Colour colour, int32_t width,
                                      int32_t main_height, WindowId above) {
    // Widens before adding, so a rect near the edge of the 32-bit range cannot overflow.
    const auto end = [](int32_t at, int32_t side) { return int64_t{at} + side; };
    const bool overlaps = rect.x < end(area.x, area.w) && end(rect.x, rect.w) > area.x &&
                          rect.y < end(area.y, area.h) && end(rect.y, rect.h) > area.y;
    if (!overlaps) return std::nullopt;
    const int64_t w = width;
    const int64_t left = std::max(int64_t{rect.x} - w, int64_t{area.x});
    const int64_t top = std::max(int64_t{rect.y} - w, int64_t{area.y});
    const int64_t right = std::min(end(rect.x, rect.w) + w, end(area.x, area.w));
    const int64_t bottom = std::min(end(rect.y, rect.h) + w, end(area.y, area.h));
    // With rect 100,100 800x600, width 4, main height 900 and an area that clips nothing, the
    // edges are 96, 96, 904 and 704, so the frame is 96,196 808x608: its y is 900 - 704.
    const Rect frame{saturate(left), saturate(main_height - bottom), saturate(right - left),
                     saturate(bottom - top)};
    return BorderLook{frame, main_height, colour, width, saturate(w + corner_extra), above};
}

std::optional<FocusBorder> FocusBorder::create(Platform& platform) {
    auto window = platform.create_border();
    if (!window) return std::nullopt;
    return FocusBorder(std::move(window));
}

void FocusBorder::show(const BorderLook& look) {
    if (shown_look_ == look) return;
    window_->show(look);
    shown_look_ = look;
}

void FocusBorder::hide() {
    // Forgetting the look matters as much as ordering out: otherwise showing the same look again
    // would be skipped and the border would stay hidden.
    if (!std::exchange(shown_look_, std::nullopt)) return;
    window_->order_out();
}

void Placer::update_border(const Plan& plan) {
    const config::Config& config = parts_.config;
    const std::optional<WindowId> f = plan.focused;
    // The model's focus must agree with the window last asked for, and a window being dragged gets
    // no border.
    const bool wanted = plan.active && border_on(config) && f && f == parts_.focus.asked() &&
                        f != parts_.drag.window();

    std::optional<Rect> rect;
    if (const WindowRecord* record = wanted ? parts_.windows.find(*f) : nullptr) {
        if (record->placement.is(Applied::Kind::Tiled))
            rect = record->placement.settled.value_or(record->placement.applied->rect);
        else if (record->placement.is(Applied::Kind::Shown) && record->known)
            rect = record->known->frame;
    }

    const Monitor* display = rect ? monitor_of(*f) : nullptr;
    const MonitorSpec* main = main_display();
    const int32_t width = saturate(std::max<int64_t>(config.border.width, 1));
    const auto look = display ? border_look(*rect, display->spec.work, config.border.focused, width,
                                            main ? main->rect.h : 0, *f)
                              : std::nullopt;
    // Reached for an unwanted border, a window with no usable rect or display, and a rect outside
    // the work area alike.
    if (!look) {
        if (border) border->hide();
        return;
    }
    // If the window cannot be made, `border` stays empty and the next update tries again.
    if (!border) border = FocusBorder::create(parts_.platform);
    if (border) border->show(*look);
}

std::expected<void, std::string> Daemon::show_shortcuts(const ShortcutAsk& how) {
    if (model.focused >= model.monitors.size())
        return std::unexpected(std::string("No monitor is connected"));
    const MonitorSpec* main = placer.main_display();
    return shortcut_panel.open(model.monitors.at(model.focused).spec.work, main ? main->rect.h : 0,
                               how, config, bound.problem_keys);
}

} // namespace pallwick::mac::daemon
