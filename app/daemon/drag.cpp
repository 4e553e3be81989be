// Frame reports judged against what was placed, drags followed until the button is released,
// and the release turned into a change of the model.
#include "app/daemon/drag.hpp"

#include "app/daemon/daemon.hpp"
#include "app/daemon/timers.hpp"

#include <algorithm>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

bool inside_grown(Rect r, int64_t px, int64_t py) {
    const int64_t left = int64_t{r.x} - pointer_margin;
    const int64_t top = int64_t{r.y} - pointer_margin;
    const int64_t right = int64_t{r.x} + r.w + pointer_margin;
    const int64_t bottom = int64_t{r.y} + r.h + pointer_margin;
    return left <= px && px < right && top <= py && py < bottom;
}

bool within(int64_t a, int64_t b, int64_t tolerance) {
    return (a > b ? a - b : b - a) <= tolerance;
}

// Same size give or take the move tolerance: the window was moved, not resized.
bool same_size(Rect a, Rect b) {
    return within(a.w, b.w, move_tolerance) && within(a.h, b.h, move_tolerance);
}

} // namespace

bool pointer_near(Rect a, Rect b, int64_t px, int64_t py) {
    return inside_grown(a, px, py) || inside_grown(b, px, py);
}

void Drag::begin(WindowId id, std::optional<Rect> start) {
    window_ = id;
    start_ = start;
    platform_.start_timer(timer_id::drag, drag_poll_ms, true);
}

void Drag::end(WindowId id) {
    if (window_ == id) stop();
}

std::optional<Drag::Release> Drag::poll() {
    if (!window_) {
        platform_.cancel_timer(timer_id::drag);
        return std::nullopt;
    }
    if (platform_.left_button_down()) return std::nullopt;
    const Release release{*window_, start_};
    stop();
    return release;
}

void Drag::stop() {
    window_.reset();
    start_.reset();
    platform_.cancel_timer(timer_id::drag);
}

bool Daemon::border_on() const {
    return config.border.enabled && config.border.width >= 2;
}

bool Daemon::on_frame(WindowId id, Rect frame) {
    if (const auto description = known.find(id); description != known.end())
        description->second.frame = frame;

    const auto entry = applied.find(id);
    if (entry == applied.end() || entry->second.kind == Applied::Kind::Parked) return false;
    if (entry->second.kind == Applied::Kind::Shown) return focus.asked() == id && border_on();

    const Rect tile = entry->second.rect;
    const auto settled_frame = settled.find(id);
    const Rect base = settled_frame == settled.end() ? tile : settled_frame->second;
    if (near_equal(frame, tile) || near_equal(frame, base)) return false;
    if (drag.window() == id) return false;

    if (platform.left_button_down()) {
        const auto p = platform.pointer();
        if (p && pointer_near(frame, base, p->x, p->y)) {
            drag.begin(id, base);
            return border_on();
        }
    }

    // The application moved its tile: put it back, at most three times in a row.
    const Instant now = platform.now();
    if (const auto old = retries.find(id);
        old != retries.end() && now - old->second.at >= replacement_span)
        retries.erase(old);
    Retry& retry = retries.try_emplace(id, Retry{0, now}).first->second;
    if (retry.count >= max_replacements) return false;
    ++retry.count;
    retry.at = now;
    applied.erase(id);
    return true;
}

bool Daemon::on_release(const Drag::Release& release) {
    const WindowId id = release.window;
    const std::optional<Rect>& start = release.start;
    if (!model.manages(id)) return false;

    std::optional<Rect> frame;
    if (const auto description = known.find(id); description != known.end())
        frame = description->second.frame;
    const std::optional<Point> p = platform.pointer();

    const auto drop = [&] {
        if (p) model.drop_window(id, p->x, p->y);
    };
    const auto place_again = [&] {
        if (!model.is_floating(id)) applied.erase(id);
        return true;
    };

    if (maximized.erase(id)) {
        drop();
        return place_again();
    }
    if (start && frame && p && same_size(*frame, *start)) {
        const auto display = std::ranges::find_if(
            monitors, [&](const MonitorSpec& m) { return m.rect.contains(p->x, p->y); });
        if (display != monitors.end() && int64_t{p->y} - display->rect.y < top_edge_pull) {
            const auto description = known.find(id);
            if (description != known.end() && description->second.facts.resizable) {
                maximized.insert(id);
                model.drop_window(id, p->x, p->y);
                applied.erase(id);
                return true;
            }
        }
    }
    const auto entry = applied.find(id);
    if (entry != applied.end() && entry->second.kind == Applied::Kind::Tiled && frame &&
        !same_size(*frame, entry->second.rect)) {
        model.resize_from_drag(id, *frame);
        return place_again();
    }
    drop();
    return place_again();
}

} // namespace pallwick::mac::daemon
