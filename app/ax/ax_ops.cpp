// Window facts and operations of the accessibility thread: frames, descriptions, watching
// and listing windows, focus reads, the window requests and the error mapping.
#include "app/ax/ax.hpp"
#include "app/client/logging.hpp"
#include "platform/ax_names.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

namespace pallwick::mac::ax {

namespace pa = platform::ax;

namespace {

const auto& logger() {
    static const auto log = logging::logger("pallwick_app::mac::ax");
    return log;
}

// The notifications every watched window is registered for, in registration order.
constexpr std::array<std::string_view, 6> window_notes{
    pa::notification::element_destroyed,     pa::notification::window_moved,
    pa::notification::window_resized,        pa::notification::window_miniaturized,
    pa::notification::window_deminiaturized, pa::notification::title_changed};

// An error and a value of another type both read as empty text. A caller that must tell a failed
// read from a missing text has to look at the error first, as `describe_window` does.
std::string text_of(const std::expected<Value, Error>& value) {
    if (!value) return {};
    const auto* text = std::get_if<std::string>(&*value);
    return text ? *text : std::string();
}

// As `text_of`, with false for a failed read or a value of another type.
bool bool_of(const std::expected<Value, Error>& value) {
    if (!value) return false;
    const auto* flag = std::get_if<bool>(&*value);
    return flag && *flag;
}

// Floating windows count as dialogs; a subrole in neither group is `other`.
WindowKind kind_of(std::string_view subrole) {
    if (subrole == pa::subrole::standard_window) return WindowKind::standard;
    constexpr std::array<std::string_view, 4> dialog_like{
        pa::subrole::dialog, pa::subrole::system_dialog, pa::subrole::floating_window,
        pa::subrole::system_floating_window};
    if (std::ranges::find(dialog_like, subrole) != dialog_like.end()) return WindowKind::dialog;
    return WindowKind::other;
}

} // namespace

int32_t to_coordinate(double value) {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value); // halves go away from zero
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    // Clamped while still a double, because an out-of-range conversion is undefined too. So 2.5
    // gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
    return static_cast<int32_t>(std::clamp(rounded, low, high));
}

std::expected<Value, Error> Thread::copy_attribute(const Element& element, std::string_view name) {
    return backend_.copy_attribute(element, name);
}

// Two separate reads, and the first error ends it.
std::expected<Rect, Error> Thread::read_frame(const Element& element) {
    const auto position = copy_attribute(element, pa::attribute::position);
    if (!position) return std::unexpected(position.error());
    const auto size = copy_attribute(element, pa::attribute::size);
    if (!size) return std::unexpected(size.error());
    const auto point = std::get_if<pa::PointValue>(&*position);
    const auto extent = std::get_if<pa::SizeValue>(&*size);
    // A value of an unexpected type is passed off as a call that could not complete, so
    // `on_ax_error` marks the application busy and keeps the window.
    if (!point || !extent) return std::unexpected(pa::cannot_complete);
    return Rect{to_coordinate(point->x), to_coordinate(point->y), to_coordinate(extent->w),
                to_coordinate(extent->h)};
}

// Maps an error to its effect: a call that could not complete makes the application busy, an
// invalid element forgets the window, and other codes change nothing. Callers must look the window
// up again afterwards, since its entry may be gone.
void Thread::on_ax_error(WindowId id, Error code) {
    const Window* w = window(id);
    if (!w) return;
    if (code == pa::cannot_complete) return report_busy(w->pid);
    if (code != pa::invalid_element) return;
    logger()->debug("window {} no longer exists", id);
    forget_window(id);
}

// Each call moves the end of the busy span to 3 s from now, but `Busy` is sent only when a span
// begins. Failures at 0 s and 2 s send one event and keep the application busy until 5 s; a
// failure at 5 s sends another.
void Thread::report_busy(Pid pid) {
    const auto app = apps_.find(pid);
    if (app == apps_.end()) return;
    const auto now = backend_.now();
    const bool was_busy = app->second.busy_until && *app->second.busy_until > now;
    app->second.busy_until = now + busy_span;
    if (!was_busy) send(Event{Event::Busy{app->second.name, pid}});
}

// Sends `Described` only from a full set of reads, and does not test `busy` itself, so a caller
// that wants to spare a busy application checks first.
void Thread::describe_window(WindowId id) {
    const Window* w = window(id);
    if (!w) return;
    const auto app = apps_.find(w->pid);
    // A window cannot stay watched without its application, whose entry supplies half of the
    // facts.
    if (app == apps_.end()) {
        logger()->debug("window {} no longer exists", id);
        return forget_window(id);
    }
    const Element element = w->element;
    const Pid pid = w->pid;
    const auto frame = read_frame(element);
    if (!frame) return on_ax_error(id, frame.error());

    // Set once a read cannot complete. The reads from the title on are then skipped, since each
    // could wait out the messaging timeout again.
    bool stalled = false;
    const auto read = [&](std::string_view name) {
        auto value = copy_attribute(element, name);
        // Other errors are no stall: the attribute just takes its default from `text_of` or
        // `bool_of`.
        if (!value && value.error() == pa::cannot_complete) stalled = true;
        return value;
    };
    WindowFacts facts;
    facts.window_class = text_of(read(pa::attribute::subrole));
    facts.resizable = backend_.is_attribute_settable(element, pa::attribute::size).value_or(false);
    if (!stalled) facts.title = text_of(read(pa::attribute::title));
    if (!stalled) facts.minimized = bool_of(read(pa::attribute::minimized));
    if (!stalled) facts.cloaked = bool_of(read(pa::attribute::full_screen));
    if (!stalled) facts.unplaced = bool_of(read(pa::attribute::unplaced));
    // Half-read facts are dropped whole; otherwise a title that timed out would reach the owner as
    // an empty one.
    if (stalled) return on_ax_error(id, pa::cannot_complete);

    const App& owner = app->second;
    facts.exe = owner.name;
    facts.path = owner.path;
    facts.bundle = owner.bundle;
    // Follows the application's hidden flag alone; a minimized window still counts as visible and
    // is told apart by `minimized`.
    facts.visible = !owner.hidden;
    facts.top_level = true;
    facts.has_caption = true;
    facts.kind = kind_of(facts.window_class);
    // Keeps the frame the owner is being told, so that `rescan_frames` stays silent until it
    // differs.
    frames_[id] = *frame;
    send(Event{Event::Described{std::move(facts), id, *frame, pid}});
}

// Gives the window's id whether it was watched before or is watched from now on, and none when it
// has no usable number or its application is not watched.
std::optional<WindowId> Thread::watch_window(Pid pid, const Element& element) {
    const auto number = backend_.window_number(element);
    if (!number || *number == 0) return std::nullopt;
    const auto id = static_cast<WindowId>(*number);
    // Returning here keeps a window from being registered and described twice, so callers may pass
    // the same element again.
    if (windows_.contains(id)) return id;
    const auto app = apps_.find(pid);
    if (app == apps_.end()) return std::nullopt;
    // The id serves as the refcon. It fits in 32 bits, so bit 40 stays clear and `work_off_notes`
    // can tell it from an application's note. A registration that fails does not stop the window
    // from being watched.
    for (const auto name : window_notes)
        backend_.add_notification(app->second.observer, element, name, id);
    // Stored before the description, which finds the window by its id. If that finds the element
    // invalid, the entry is gone again, yet the id is still returned.
    windows_[id] = Window{element, pid};
    describe_window(id);
    return id;
}

// Watches the listed windows that are new and drops those that have ended. Only an error from
// reading the list itself is returned; an application that is not watched counts as success.
Error Thread::scan_windows(Pid pid) {
    const auto app = apps_.find(pid);
    if (app == apps_.end()) return pa::success;
    const auto listed = copy_attribute(app->second.element, pa::attribute::windows);
    // No value means an application without windows, so the check for ended ones below still runs.
    if (!listed && listed.error() != pa::no_value) return listed.error();
    std::vector<Element> elements;
    if (listed)
        if (const auto* list = std::get_if<std::vector<Element>>(&*listed)) elements = *list;

    std::set<WindowId> seen;
    for (const auto& element : elements)
        if (const auto id = watch_window(pid, element)) seen.insert(*id);
    // Being absent from the list does not prove that a window has ended. With 4, 5 and 9 watched
    // and 4 and 9 listed, only 5 is read, and it is forgotten only if its element is invalid. The
    // ids are collected first because `forget_window` erases from the map walked here.
    std::vector<WindowId> unlisted;
    for (const auto& [id, w] : windows_)
        if (w.pid == pid && !seen.contains(id)) unlisted.push_back(id);
    for (const WindowId id : unlisted) {
        const Window* w = window(id);
        if (!w) continue;
        const auto frame = read_frame(w->element);
        if (!frame && frame.error() == pa::invalid_element) forget_window(id);
    }
    return pa::success;
}

void Thread::redescribe_app(Pid pid) {
    // Collected first, since describing a window can erase it from `windows_`.
    std::vector<WindowId> ids;
    for (const auto& [id, w] : windows_)
        if (w.pid == pid) ids.push_back(id);
    for (const WindowId id : ids)
        describe_window(id);
}

// Sends `Focused` even when nothing changed, unlike `refresh_frontmost`, and notes it in
// `last_focus_` so that the next refresh does not repeat it.
void Thread::report_focus(Pid pid) {
    const auto app = apps_.find(pid);
    if (app == apps_.end()) {
        last_focus_.emplace(pid, std::nullopt);
        return send(Event{Event::Focused{pid, std::nullopt}});
    }
    // `last_focus_` stays as it was, so a refresh after the busy span can still see the difference
    // and report it.
    if (busy(pid)) return;
    const auto focused = copy_attribute(app->second.element, pa::attribute::focused_window);
    std::optional<WindowId> window;
    if (focused) {
        if (const auto* element = std::get_if<Element>(&*focused))
            window = watch_window(pid, *element);
    } else if (focused.error() == pa::cannot_complete) {
        return report_busy(pid);
    }
    last_focus_.emplace(pid, window);
    send(Event{Event::Focused{pid, window}});
}

// The observer goes first, then the application, then its windows, with one `Gone` for each.
// Windows are cleared even if the application has no entry.
void Thread::unwatch_app(Pid pid) {
    if (const auto app = apps_.find(pid); app != apps_.end()) {
        backend_.remove_observer(app->second.observer);
        apps_.erase(app);
    }
    std::vector<WindowId> ids;
    for (const auto& [id, w] : windows_)
        if (w.pid == pid) ids.push_back(id);
    for (const WindowId id : ids)
        forget_window(id);
}

void Thread::forget_window(WindowId id) {
    frames_.erase(id);
    // Only a window that was watched gives a `Gone`, so forgetting the same id twice is harmless.
    if (windows_.erase(id) == 0) return;
    send(Event{Event::Gone{id}});
}

// The mark runs out by the clock and needs no clearing. An application that is not watched is not
// busy.
bool Thread::busy(Pid pid) {
    const auto app = apps_.find(pid);
    if (app == apps_.end() || !app->second.busy_until) return false;
    return *app->second.busy_until > backend_.now();
}

// False for an unwatched window too, so it does not replace a check that the window exists.
bool Thread::window_busy(WindowId id) {
    const Window* w = window(id);
    return w && busy(w->pid);
}

// The pointer holds until that window is forgotten; adding other windows to the map does not move
// it.
const Window* Thread::window(WindowId id) const {
    const auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : &found->second;
}

// --- window requests: a window not watched, or of a busy application, is left alone ---

// Placements in a row go out together: every window's writes are sent, then its frame
// requests, before any answer is waited for; then each window gets its own Placed, in the
// order written. A write that fails is mapped after the read-backs of the windows before it,
// as one at a time.
void Thread::place(std::span<const Request* const> run) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::vector<Placement> placements;
    for (const Request* request : run) {
        if (const auto* r = std::get_if<Request::SetFrame>(&request->value))
            placements.push_back({r->id, r->frame.x, r->frame.y, r->frame});
        else if (const auto* m = std::get_if<Request::Move>(&request->value))
            placements.push_back({m->id, m->x, m->y, std::nullopt});
    }
    order_for_server(placements);
    backend_.begin_batch();
    std::vector<Placement> written;
    size_t placed = 0;
    for (const Placement& p : placements) {
        const Window* w = window(p.id);
        // Tested for each placement, because a read-back in the failure branch below can mark an
        // application busy halfway through.
        if (!w || busy(w->pid)) continue;
        if (const Error e = write(w->element, p)) {
            ask_frames(written);
            // With A and B written and C failing, A and B are read back first, then C's error is
            // mapped, and D starts a new list. The exchange empties the list so that no window is
            // read back twice.
            read_back(std::exchange(written, {}));
            on_ax_error(p.id, e);
            continue;
        }
        written.push_back(p);
        ++placed;
    }
    ask_frames(written);
    const auto sent = Clock::now();
    read_back(written);
    backend_.end_batch();
    const auto us = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    // `placed` counts the writes that succeeded, whether or not the read-back did; the total
    // includes the skipped windows.
    logger()->trace("placed {} of {} windows: written in {} us, read back in {} us", placed,
                    run.size(), us(sent - started), us(Clock::now() - sent));
}

// Parked windows overlap in their corner, and the window server re-clips every window below
// one that arrives there or leaves it. So moves to a corner (Move) go frontmost first and
// frames (SetFrame) backmost first: no window then finds a parked one below it. Each stretch
// of one kind keeps its place in the run; one with a window the stacking leaves out stays as
// sent.
void Thread::order_for_server(std::vector<Placement>& placements) {
    if (placements.size() < 2) return;
    const std::vector<uint32_t> order = backend_.window_order();
    if (order.empty()) return;
    // Maps a window to its index in the stacking: 0 is the backmost, and a higher index is nearer
    // the front.
    std::unordered_map<WindowId, size_t> depth;
    for (size_t i = 0; i < order.size(); ++i)
        depth.emplace(WindowId{order[i]}, i);
    const auto parks = [](const Placement& p) { return !p.requested; };
    // With a stacking of 3, 8, 5 from the back, moves of 3, 8, 5 go out as 5, 8, 3, and frames for
    // 5, 3 go out as 3, 5. A move between two frames splits them into separate stretches.
    for (auto begin = placements.begin(); begin != placements.end();) {
        const bool parking = parks(*begin);
        const auto end = std::find_if(begin, placements.end(),
                                      [&](const Placement& p) { return parks(p) != parking; });
        // Checked before sorting, because `at` throws for a window missing from the stacking.
        if (std::all_of(begin, end, [&](const Placement& p) { return depth.contains(p.id); }))
            std::stable_sort(begin, end, [&](const Placement& a, const Placement& b) {
                return parking ? depth.at(a.id) > depth.at(b.id) : depth.at(a.id) < depth.at(b.id);
            });
        begin = end;
    }
}

// Waits for no answer; `read_back` collects them.
void Thread::ask_frames(const std::vector<Placement>& written) {
    for (const Placement& p : written)
        if (const Window* w = window(p.id)) backend_.ask_frame(w->element);
}

// SetFrame: size, position, size; Move: the position only. The position's error ends it.
Error Thread::write(const Element& element, const Placement& p) {
    const auto size =
        p.requested ? std::optional(pa::SizeValue{double(p.requested->w), double(p.requested->h)})
                    : std::nullopt;
    // A size can be limited by where the window stands when it is set, so it is set again after
    // the move. Errors from both size writes are ignored: the size that took effect shows in the
    // read-back.
    if (size) backend_.set_attribute(element, pa::attribute::size, *size);
    if (const Error e = backend_.set_attribute(element, pa::attribute::position,
                                               pa::PointValue{double(p.x), double(p.y)}))
        return e;
    if (size) backend_.set_attribute(element, pa::attribute::size, *size);
    return pa::success;
}

// Reports the frame the window really has, which may differ from the requested one. A window that
// cannot be read gets no `Placed`.
void Thread::read_back(const std::vector<Placement>& written) {
    for (const Placement& p : written) {
        // An earlier read-back may have marked the application busy.
        const Window* w = window(p.id);
        // If two windows belong to one application and the first read cannot complete, the second
        // is skipped, which saves another wait.
        if (!w || busy(w->pid)) continue;
        const auto frame = read_frame(w->element);
        if (!frame) {
            on_ax_error(p.id, frame.error());
            continue;
        }
        frames_[p.id] = *frame;
        send(Event{Event::Placed{p.id, *frame, p.requested}});
    }
}

void Thread::focus(WindowId id) {
    const Window* w = window(id);
    if (!w || busy(w->pid)) return;
    const auto app = apps_.find(w->pid);
    if (app == apps_.end()) return;
    const Element element = w->element;
    const Error main = backend_.set_attribute(element, pa::attribute::main, true);
    // The first call doubles as a probe: an application that does not answer it is spared the
    // raise and the activation.
    if (main == pa::cannot_complete) return on_ax_error(id, main);
    backend_.perform_action(element, pa::action::raise);
    backend_.set_attribute(app->second.element, pa::attribute::frontmost, true);
    // Other errors wait until here, so the window is still raised and its application brought
    // forward.
    if (main != pa::success) on_ax_error(id, main);
}

void Thread::show(WindowId id) {
    const Window* w = window(id);
    if (!w || busy(w->pid)) return;
    const Element element = w->element;
    // The application is unhidden first, as a restored window of a hidden one would stay out of
    // sight. The stored flag is left to the note that follows.
    if (const auto app = apps_.find(w->pid); app != apps_.end() && app->second.hidden)
        backend_.set_attribute(app->second.element, pa::attribute::hidden, false);
    if (const Error e = backend_.set_attribute(element, pa::attribute::minimized, false))
        on_ax_error(id, e);
}

// Presses the window's own close button, so the application may still ask or refuse. No `Gone` is
// sent here; it comes once the window is found destroyed.
void Thread::close(WindowId id) {
    const Window* w = window(id);
    if (!w || busy(w->pid)) return;
    const auto button = copy_attribute(w->element, pa::attribute::close_button);
    if (!button) return on_ax_error(id, button.error());
    if (const auto* element = std::get_if<Element>(&*button))
        backend_.perform_action(*element, pa::action::press);
}

// Sends no event on success; the minimize notification leads to a new description.
void Thread::minimize(WindowId id) {
    const Window* w = window(id);
    if (!w || busy(w->pid)) return;
    if (const Error e = backend_.set_attribute(w->element, pa::attribute::minimized, true))
        on_ax_error(id, e);
}

// Compares nothing: the owner gets its expected frame back beside the actual one and judges for
// itself.
void Thread::verify(const Request::Verify& r) {
    const Window* w = window(r.id);
    if (!w || busy(w->pid)) return;
    const auto frame = read_frame(w->element);
    if (!frame) return on_ax_error(r.id, frame.error());
    frames_[r.id] = *frame;
    send(Event{Event::Verified{r.id, r.expected, *frame}});
}

} // namespace pallwick::mac::ax
