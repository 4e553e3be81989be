// Frame reports judged against what was placed, drags followed until the button is released,
// and the release turned into a change of the model.
#include "app/daemon/drag.hpp"

#include "app/daemon/focus.hpp"
#include "app/daemon/place.hpp"
#include "app/daemon/timers.hpp"
#include "app/daemon/windows.hpp"

#include <algorithm>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

// The right and bottom edges are exclusive after the growth: a rect at x 100 with w 200 takes
// pointers from x 76 through 323.
bool inside_grown(Rect r, int64_t px, int64_t py) {
    const int64_t left = int64_t{r.x} - pointer_margin;
    const int64_t top = int64_t{r.y} - pointer_margin;
    const int64_t right = int64_t{r.x} + r.w + pointer_margin;
    const int64_t bottom = int64_t{r.y} + r.h + pointer_margin;
    return left <= px && px < right && top <= py && py < bottom;
}

// The smaller value is taken from the larger, so argument order does not matter, and the limit is
// inclusive: with a tolerance of 8, sizes 800 and 808 match and 800 and 809 do not.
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

// Overwrites both fields, so a start frame from an earlier drag cannot be paired with the new
// window.
void Drag::begin(WindowId id, std::optional<Rect> start) {
    window_ = id;
    start_ = start;
    platform_.start_timer(timer_id::drag, drag_poll_ms, true);
}

void Drag::end(WindowId id) {
    if (window_ == id) stop();
}

std::optional<Drag::Release> Drag::poll() {
    // A tick that finds no window followed only cancels the timer.
    if (!window_) {
        platform_.cancel_timer(timer_id::drag);
        return std::nullopt;
    }
    if (platform_.left_button_down()) return std::nullopt;
    // Copied before stop(), which clears both fields.
    const Release release{*window_, start_};
    stop();
    return release;
}

void Drag::stop() {
    window_.reset();
    start_.reset();
    platform_.cancel_timer(timer_id::drag);
}

// The fourth call in a row is refused and leaves `at` alone, so the age of a record counts from
// the last correction granted. The count never falls here; callers start over by resetting the
// optional.
bool take_retry(std::optional<Retry>& retry, Instant now) {
    Retry& taken = retry ? *retry : retry.emplace(Retry{0, now});
    if (taken.count >= max_replacements) return false;
    ++taken.count;
    taken.at = now;
    return true;
}

bool border_on(const config::Config& config) {
    return config.border.enabled && config.border.width >= 2;
}

// True comes back when a frame change touches the border of the window asked to have the keyboard,
// when a drag begins with borders on, or when a tile was cleared for placing again.
bool Windows::on_frame(WindowId id, Rect frame) {
    WindowRecord* record = find(id);
    if (!record) return false;
    // Stored before any early return, because on_release later takes the dropped frame from here.
    if (record->known) record->known->frame = frame;
    parts_.placer.keep_full_screen(id, frame);

    Placement& placement = record->placement;
    if (!placement.applied || placement.applied->kind == Applied::Kind::Parked) return false;
    if (placement.applied->kind == Applied::Kind::Shown)
        return parts_.focus.asked() == id && border_on(parts_.config);

    // Two frames count as expected: the tile itself and, when one is recorded, the settled frame.
    // Without a settled frame both tests use the tile.
    const Rect tile = placement.applied->rect;
    const Rect base = placement.settled.value_or(tile);
    if (near_equal(frame, tile) || near_equal(frame, base)) return false;
    Drag& drag = parts_.drag;
    if (drag.window() == id) return false;

    Platform& platform = parts_.platform;
    if (platform.left_button_down()) {
        const auto p = platform.pointer();
        // Either frame will do, since the pointer may be near where the window was or where it is
        // now. The drag keeps `base`, not the reported frame, so the release can compare against
        // the size before the drag.
        if (p && pointer_near(frame, base, p->x, p->y)) {
            drag.begin(id, base);
            return border_on(parts_.config);
        }
    }

    // The application moved its tile: put it back, at most three times in a row.
    const Instant now = platform.now();
    // With corrections at 0, 1 and 2 seconds, a report at 6 seconds is refused, while one at 7
    // finds the last correction 5 seconds old and starts again from zero.
    if (placement.retry && now - placement.retry->at >= replacement_span) placement.retry.reset();
    if (!take_retry(placement.retry, now)) return false;
    // Until the tile is applied again, further reports stop at the check for `applied` above and
    // use up no more corrections.
    placement.applied.reset();
    return true;
}

// The cases run in order: leaving maximized, a move to a top edge, a resize, then a plain drop.
// False means only that the model does not manage the window.
bool Windows::on_release(const Drag::Release& release) {
    Model& model = parts_.model;
    const WindowId id = release.window;
    const std::optional<Rect>& start = release.start;
    if (!model.manages(id)) return false;

    const Known* description = known(id);
    const std::optional<Rect> frame =
        description ? std::optional<Rect>(description->frame) : std::nullopt;
    const bool resizable = description && description->facts.resizable;
    const std::optional<Point> p = parts_.platform.pointer();

    const auto drop = [&] {
        if (p) model.drop_window(id, p->x, p->y);
    };
    const auto place_again = [&] {
        if (!model.is_floating(id)) edit(id, [](WindowRecord& r) { r.placement.applied.reset(); });
        return true;
    };

    bool was_maximized = false;
    // The flag is read and cleared in one step, so any drag released ends the maximized state.
    edit(id, [&](WindowRecord& r) { was_maximized = std::exchange(r.placement.maximized, false); });
    // Returns before the sizes are compared, so the change from the maximized size is not taken
    // for a resize.
    if (was_maximized) {
        drop();
        return place_again();
    }
    if (start && frame && p && same_size(*frame, *start)) {
        const auto& monitors = parts_.placer.monitors;
        const auto display = std::ranges::find_if(
            monitors, [&](const MonitorSpec& m) { return m.rect.contains(p->x, p->y); });
        // The distance is measured from the display's own top, which may be negative: with the top
        // at -1080, a drop at -1073 is 7 points below and maximises, and one at -1072 does not. A
        // window that cannot be resized goes on to the plain drop.
        if (display != monitors.end() && int64_t{p->y} - display->rect.y < top_edge_pull &&
            resizable) {
            Placement& placement = record(id).placement;
            placement.maximized = true;
            model.drop_window(id, p->x, p->y);
            placement.applied.reset();
            return true;
        }
    }
    const WindowRecord* found = find(id);
    // Compared with the tile last applied rather than the start frame: for a tile 800 wide, a
    // frame of 809 goes to the model as a resize.
    if (found && found->placement.is(Applied::Kind::Tiled) && frame &&
        !same_size(*frame, found->placement.applied->rect)) {
        model.resize_from_drag(id, *frame);
        return place_again();
    }
    drop();
    return place_again();
}

} // namespace pallwick::mac::daemon
