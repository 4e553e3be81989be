/*
 * Lets tests wait for and inspect top-level X windows over a connection of their own, and wait for
 * files to appear in a folder. The PanelWatch constructor subscribes to changes among the root's
 * children, and its waits run through next(), which feeds events to a predicate until it accepts
 * one or time runs out. Events passed over are gone for later waits, so the order of calls
 * matters, most of all for mapped() and unmapped(), which rely on events alone. over(), on_top()
 * and focused() ask for the present state first. FolderWatch does the same job with inotify, but
 * remembers the names it has seen.
 */
#include "tests/support/x11/panel_watch.hpp"

#include "tests/support/x11/frames.hpp"
#include "tests/support/x11/window_manager_rig.hpp"
#include "tests/support/x11/x_client.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb_keysyms.h>

namespace pallwick::testing {
namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at zero because poll() takes a negative timeout as "wait forever".
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

} // namespace

PanelWatch::PanelWatch() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    // Without the flush the subscription could sit in xcb's output buffer, and windows mapped
    // meanwhile would raise no event here.
    xcb_flush(c_);
}

PanelWatch::~PanelWatch() {
    xcb_disconnect(c_);
}

// Returns true at the first event `wanted` accepts, leaving the ones behind it queued for the next
// wait. Errors from unchecked requests arrive here too, with response type 0.
template <class F> bool PanelWatch::next(std::chrono::milliseconds limit, F wanted) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The queue is emptied before each poll(). A predicate that makes a round trip can cause
        // xcb to read further events into its own queue, where poll() on the socket wouldn't
        // notice them.
        while (auto* raw = xcb_poll_for_event(c_)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> e(raw, &free);
            if (wanted(*e)) return true;
        }
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
    }
}

std::optional<xcb_window_t> PanelWatch::mapped(std::chrono::milliseconds limit) {
    return mapped("pallwick panel", limit);
}

// Finds only windows whose map event is still unread, so one mapped before this object existed, or
// passed over by an earlier wait, is missed. The name is fetched when the event is handled, so it
// must be set by then.
std::optional<xcb_window_t> PanelWatch::mapped(std::string_view wanted,
                                               std::chrono::milliseconds limit) {
    std::optional<xcb_window_t> found;
    next(limit, [&](const xcb_generic_event_t& e) {
        // The mask removes the top bit, which marks events sent by another client with SendEvent.
        if ((e.response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
        const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(e);
        // Focus borders are override-redirect windows too; panels carry their name.
        if (!map.override_redirect || name(map.window) != wanted) return false;
        found = map.window;
        return true;
    });
    return found;
}

std::vector<std::pair<xcb_window_t, bool>> viewable_children(xcb_connection_t* c,
                                                             xcb_window_t root) {
    std::vector<std::pair<xcb_window_t, bool>> found;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &free);
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr),
            &free);
        // A child may vanish between the tree query and this one; its reply is then null and it is
        // skipped.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            found.emplace_back(children[i], attributes->override_redirect != 0);
    }
    return found;
}

std::vector<PanelWatch::Named> PanelWatch::named(std::string_view wanted) {
    std::vector<Named> found;
    for (const auto& [window, override_redirect] : viewable())
        if (override_redirect && name(window) == wanted)
            if (const auto frame = x_frame(window)) found.push_back({window, *frame});
    // Ordered by left edge, so results follow the screen from left to right rather than the
    // stacking order.
    std::ranges::sort(found, {}, [](const Named& n) { return n.frame.x; });
    return found;
}

// Looks for a viewable window of the given class whose frame overlaps `window`. The search runs
// once at the start and again after each event of whatever kind, because a move, a map or a
// restack could each make it succeed.
std::optional<xcb_window_t> PanelWatch::over(xcb_window_t window, std::string_view wm_class,
                                             std::chrono::milliseconds limit) {
    const auto find = [&]() -> std::optional<xcb_window_t> {
        const auto under = x_frame(window);
        for (const auto& [top, override_redirect] : viewable()) {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> cls(
                xcb_get_property_reply(
                    c_, xcb_get_property(c_, 0, top, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
                    nullptr),
                &free);
            if (!cls) continue;
            // "instance\0class\0"
            const std::string_view value(
                static_cast<const char*>(xcb_get_property_value(cls.get())),
                xcb_get_property_value_length(cls.get()));
            const auto frame = x_frame(top);
            // The NUL on both sides makes this match the whole class and not the instance: "Foo"
            // is found in "bar\0Foo\0" but not in "Foo\0Bar\0".
            if (value.find('\0' + std::string(wm_class) + '\0') != std::string_view::npos &&
                under && frame && overlap(*frame, *under))
                return top;
        }
        return std::nullopt;
    };
    std::optional<xcb_window_t> found = find();
    if (!found)
        next(limit, [&](const xcb_generic_event_t&) { return (found = find()).has_value(); });
    return found;
}

// Lists viewable windows stacked higher than `window` that overlap it; with `managed`,
// override-redirect windows are left out. The result is also empty when the tree or the window's
// geometry can't be read.
std::vector<xcb_window_t> PanelWatch::above(xcb_window_t window, bool managed) {
    const auto frame = [&](xcb_window_t w) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr), &free);
        return g ? std::optional(std::array<int, 4>{g->x, g->y, g->width, g->height})
                 : std::nullopt;
    };
    std::vector<xcb_window_t> found;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr), &free);
    const auto mine = frame(window);
    if (!tree || !mine) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    bool over = false;
    for (int i = 0; i < count; ++i) {
        // X lists children from bottom to top, so those after `window` are above it.
        if (children[i] == window) over = true;
        if (!over || children[i] == window) continue;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]),
                                            nullptr),
            &free);
        const auto other = frame(children[i]);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !other) continue;
        if (managed && attributes->override_redirect) continue;
        const auto [x, y, w, h] = *mine;
        const auto [ox, oy, ow, oh] = *other;
        // Strict comparisons, so touching edges don't count: a window at x 0 with width 100 and
        // another at x 100 fail at 100 < 100.
        if (ox < x + w && x < ox + ow && oy < y + h && y < oy + oh) found.push_back(children[i]);
    }
    return found;
}

bool PanelWatch::on_top(xcb_window_t window, std::chrono::milliseconds limit) {
    const auto clear = [&] { return above(window, true).empty(); };
    // Stacking is checked before waiting, since a window already on top may raise no further
    // event.
    return clear() || next(limit, [&](const xcb_generic_event_t&) { return clear(); });
}

// Destruction counts as well as unmapping. The present state isn't asked for, so a window whose
// event was already consumed runs into the time limit.
bool PanelWatch::unmapped(xcb_window_t window, std::chrono::milliseconds limit) {
    return next(limit, [&](const xcb_generic_event_t& e) {
        const uint8_t type = e.response_type & 0x7f;
        if (type == XCB_UNMAP_NOTIFY)
            return reinterpret_cast<const xcb_unmap_notify_event_t&>(e).window == window;
        if (type == XCB_DESTROY_NOTIFY)
            return reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window == window;
        return false;
    });
}

std::string PanelWatch::name(xcb_window_t window) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr),
        &free);
    if (!reply) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

xcb_window_t PanelWatch::input_focus() {
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> reply(
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr), &free);
    return reply ? reply->focus : XCB_NONE;
}

bool PanelWatch::focused(xcb_window_t window, std::chrono::milliseconds limit) {
    // Listening before asking: a focus change after the answer still arrives as an event.
    const uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    // This mask replaces the one this connection holds on the window, so passing the root would
    // end the substructure events. No flush is needed, as the focus query below sends it.
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
    if (input_focus() == window) return true;
    return next(limit, [&](const xcb_generic_event_t& e) {
        // The event may belong to a window watched by an earlier call, or be out of date, so the
        // server is asked again.
        return (e.response_type & 0x7f) == XCB_FOCUS_IN && input_focus() == window;
    });
}

// Coordinates are relative to the parent, so they are screen positions only for children of the
// root. With x 100 and width 301 the result is 250; {-1, -1} means the window couldn't be queried.
std::pair<int, int> PanelWatch::centre(xcb_window_t window) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr), &free);
    if (!g) return {-1, -1};
    return {g->x + g->width / 2, g->y + g->height / 2};
}

std::optional<uint32_t> PanelWatch::pixel(xcb_window_t window, int x, int y) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
        xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u),
            nullptr),
        &free);
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    const uint8_t* data = xcb_get_image_data(image.get());
    // Bytes are taken as blue, green, red, alpha. At depth 24 the fourth is padding and alpha
    // stays 0, so pure red gives 0x00ff0000; at depth 32 with alpha 0x80 it gives 0x80ff0000.
    const uint32_t alpha = image->depth == 32 ? uint32_t(data[3]) << 24 : 0;
    return alpha | uint32_t(data[2]) << 16 | uint32_t(data[1]) << 8 | data[0];
}

bool PanelWatch::until(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    return testing::until(
        holds,
        [&](std::chrono::milliseconds left) {
            // A pause ends at the first event or after 50 ms, so a condition that changes without
            // any X event isn't held up for the full limit. The event is consumed, and a later
            // mapped() or unmapped() won't see it.
            next(std::min(left, std::chrono::milliseconds(50)),
                 [](const xcb_generic_event_t&) { return true; });
            return true;
        },
        limit);
}

// Tests for another client's grab by trying to take the key, without modifiers, on the root: X
// refuses a combination already grabbed there. A keyboard with no keycode for Escape also gives
// false.
bool PanelWatch::escape_free() {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(
        xcb_key_symbols_alloc(c_), &xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, decltype(&free)> codes(
        xcb_key_symbols_get_keycode(syms.get(), 0xff1b), &free);
    if (!codes || *codes == XCB_NO_SYMBOL) return false;
    std::unique_ptr<xcb_generic_error_t, decltype(&free)> error(
        xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root_, 0, *codes, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC)),
        &free);
    // Gives back the grab just taken, so the probe doesn't hold the key. After a refusal this has
    // no effect, as it can't release another client's grab.
    xcb_ungrab_key(c_, *codes, root_, 0);
    xcb_flush(c_);
    return !error;
}

FolderWatch::FolderWatch(const std::filesystem::path& dir)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Covers both a file written in place and one written elsewhere and renamed into the folder.
    // Files finished before this point aren't reported.
    inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
}

FolderWatch::~FolderWatch() {
    ::close(fd_);
}

bool FolderWatch::written(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Names stay in `seen_`, so files may be awaited in a different order from their arrival, but
    // a second write of the same name returns at once.
    while (!seen_.contains(name)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len) seen_.insert(e->name);
            // Records vary in length: a 16-byte header followed by `len` bytes of padded name, so
            // a `len` of 16 moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return true;
}

} // namespace pallwick::testing
