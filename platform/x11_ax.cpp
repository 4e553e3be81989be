#include "platform/x11_ax.hpp"

#include "platform/x11_apps.hpp"
#include "platform/x11_displays.hpp"
#include "platform/x11_text.hpp"
#include "platform/x11_wm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <utility>
#include <xcb/randr.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xcbext.h>

namespace pallwick::platform::ax {

namespace {

constexpr uint32_t normal_state = 1; // WM_STATE NormalState
constexpr uint32_t iconic_state = 3; // WM_STATE IconicState
constexpr uint8_t bad_window = 3;
constexpr uint8_t bad_match = 8;
constexpr uint8_t bad_drawable = 9;
constexpr auto spin_span = std::chrono::microseconds(200);

Error error_of(const xcb_generic_error_t& e) {
    if (e.error_code == bad_window || e.error_code == bad_drawable || e.error_code == bad_match)
        return invalid_element;
    return cannot_complete;
}

std::optional<bool> trusted_override;
std::mutex trusted_mutex;

} // namespace

Accessibility::Accessibility(Key, x11::Connection conn) : conn_(std::move(conn)) {
    // Positions are written against a kept origin, which a display change must drop.
    if (!conn_.has_randr_monitors()) return;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_.get(), &xcb_randr_id);
    if (!ext || !ext->present) return;
    randr_base_ = ext->first_event;
    xcb_randr_select_input(conn_.get(), conn_.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    conn_.flush();
}

Accessibility::~Accessibility() {
    watch_.reset();
    for (xcb_generic_event_t* e : pending_)
        std::free(e);
}

std::expected<std::unique_ptr<Accessibility>, std::string>
Accessibility::open(std::string_view name) {
    auto conn = x11::Connection::open(name);
    if (!conn) return std::unexpected(conn.error());
    return std::make_unique<Accessibility>(Key{}, std::move(*conn));
}

// The reply to request `sequence`, or its error, unless `deadline` passes first. Requests are
// sent checked, so that an error (a window gone) comes back here and not among the events.
Accessibility::Raw Accessibility::await_reply(unsigned int sequence, Deadline deadline) {
    xcb_connection_t* c = conn_.get();
    const auto spin_until = std::chrono::steady_clock::now() + spin_span;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* raw_error = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &raw_error)) {
            const x11::Error error(raw_error);
            if (error) return std::unexpected(error_of(*error));
            if (!reply) return std::unexpected(cannot_complete);
            return x11::Reply<void>(reply);
        }
        if (conn_.broken()) return std::unexpected(cannot_complete);
        // The server answers within microseconds; on a busy machine going to sleep and being
        // woken again costs more than the wait, so yield a moment before sleeping.
        if (std::chrono::steady_clock::now() < std::min(spin_until, deadline)) {
            sched_yield();
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            xcb_discard_reply(c, sequence);
            return std::unexpected(cannot_complete);
        }
        pollfd fd{conn_.fd(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

// One wait, bounded by the messaging time-out, for requests sent together; every reply is
// collected, or discarded once the time runs out, so none is left behind.
std::vector<Accessibility::Raw>
Accessibility::wait_replies(const std::vector<unsigned int>& sequences) {
    ++reply_waits_;
    send_written();
    conn_.flush();
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    std::vector<Raw> replies;
    for (const unsigned int sequence : sequences)
        replies.push_back(await_reply(sequence, deadline));
    return replies;
}

template <class T> std::expected<x11::Reply<T>, Error> Accessibility::reply(unsigned int sequence) {
    auto raw = std::move(wait_replies({sequence}).front());
    if (!raw) return std::unexpected(raw.error());
    return x11::Reply<T>(static_cast<T*>(raw->release()));
}

namespace {

template <class T> const T* answer(const std::expected<x11::Reply<void>, Error>& raw) {
    return static_cast<const T*>(raw->get());
}

bool iconic_in(const xcb_get_property_reply_t& state) {
    if (state.type == XCB_ATOM_NONE || state.format != 32 ||
        xcb_get_property_value_length(&state) < 4)
        return false;
    return static_cast<const uint32_t*>(xcb_get_property_value(&state))[0] == iconic_state;
}

} // namespace

// A window element stands for a top-level window that is viewable or iconic.
Error Accessibility::check_window(uint32_t xid) {
    xcb_connection_t* c = conn_.get();
    auto attrs =
        reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, xid).sequence);
    if (!attrs) return attrs.error();
    if ((*attrs)->map_state == XCB_MAP_STATE_VIEWABLE) return success;
    const auto is_iconic = iconic(xid);
    if (!is_iconic) return is_iconic.error();
    return *is_iconic ? success : invalid_element;
}

// A property's value within the time-out: none when it is absent or of another format.
std::expected<Accessibility::Words, Error> Accessibility::words(uint32_t xid, xcb_atom_t prop,
                                                                xcb_atom_t type) {
    auto r = property(xid, prop, type);
    if (!r) return std::unexpected(r.error());
    if (!*r || (*r)->format != 32) return Words{};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r->get()));
    const auto count = static_cast<size_t>(xcb_get_property_value_length(r->get())) / 4;
    return std::vector<uint32_t>(data, data + count);
}

// A text property in the encoding its type declares (tools such as xdotool write _NET_WM_NAME
// as STRING); none when absent, of no text type or not convertible to UTF-8.
std::expected<std::optional<std::string>, Error> Accessibility::text(uint32_t xid,
                                                                     xcb_atom_t prop) {
    auto r = property(xid, prop, XCB_ATOM_ANY);
    if (!r) return std::unexpected(r.error());
    if (!*r || (*r)->format != 8) return std::optional<std::string>{};
    const xcb_atom_t type = (*r)->type;
    std::optional<x11::TextEncoding> encoding;
    if (type == XCB_ATOM_STRING)
        encoding = x11::TextEncoding::latin1;
    else if (type == atom("UTF8_STRING"))
        encoding = x11::TextEncoding::utf8;
    else if (type == atom("COMPOUND_TEXT"))
        encoding = x11::TextEncoding::compound;
    if (!encoding) return std::optional<std::string>{};
    const auto* data = static_cast<const char*>(xcb_get_property_value(r->get()));
    return x11::decode_text(
        *encoding,
        std::string_view(data, static_cast<size_t>(xcb_get_property_value_length(r->get()))));
}

// _NET_WM_NAME, else WM_NAME; a title that is still not UTF-8 is none, so no window can put
// bytes a reply cannot carry into the state.
std::expected<std::optional<std::string>, Error> Accessibility::title(uint32_t xid) {
    for (const xcb_atom_t prop : {atom("_NET_WM_NAME"), xcb_atom_t{XCB_ATOM_WM_NAME}}) {
        auto named = text(xid, prop);
        if (!named || *named) return named;
    }
    return std::optional<std::string>{};
}

// Null when the property is absent.
std::expected<x11::Reply<xcb_get_property_reply_t>, Error>
Accessibility::property(uint32_t xid, xcb_atom_t prop, xcb_atom_t type) {
    if (prop == XCB_ATOM_NONE) return nullptr;
    auto r = reply<xcb_get_property_reply_t>(
        xcb_get_property(conn_.get(), 0, xid, prop, type, 0, 1u << 20).sequence);
    if (!r) return std::unexpected(r.error());
    if ((*r)->type == XCB_ATOM_NONE) return nullptr;
    return std::move(*r);
}

// The first word of a property, 0 when absent or unreadable.
uint32_t Accessibility::first_word(uint32_t xid, xcb_atom_t prop, xcb_atom_t type) {
    const auto w = words(xid, prop, type);
    return w && *w && !(*w)->empty() ? (**w)[0] : 0;
}

std::expected<bool, Error> Accessibility::iconic(uint32_t xid) {
    const auto state = words(xid, atom("WM_STATE"), atom("WM_STATE"));
    if (!state) return std::unexpected(state.error());
    return *state && !(*state)->empty() && (**state)[0] == iconic_state;
}

bool Accessibility::display_change(const xcb_generic_event_t& event) const {
    const uint8_t type = event.response_type & 0x7f;
    return randr_base_ && (type == randr_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                           type == randr_base_ + XCB_RANDR_NOTIFY);
}

// The global origin's root position comes in two steps so that it can share a round trip;
// none is asked without RandR monitors.
std::optional<unsigned int> Accessibility::ask_origin() {
    if (!conn_.has_randr_monitors()) return std::nullopt;
    return xcb_randr_get_monitors(conn_.get(), conn_.root(), 1).sequence;
}

std::expected<Point, Error> Accessibility::origin_answer(std::optional<unsigned int> sequence) {
    if (!sequence) return Point{};
    auto monitors = reply<xcb_randr_get_monitors_reply_t>(*sequence);
    if (!monitors) return std::unexpected(monitors.error());
    return displays::origin_of(displays::monitors_from(**monitors));
}

// Where global coordinates start on the root, as last read. A display change already on the
// socket but not yet dispatched drops it too.
std::expected<Point, Error> Accessibility::origin() {
    take_events();
    if (origin_) return *origin_;
    auto read = origin_answer(ask_origin());
    if (read) origin_ = *read;
    return read;
}

// In global coordinates, in one wait: the answers also tell whether the window still stands
// for an element (viewable or iconic), so no separate check goes before it.
std::expected<Accessibility::Geometry, Error> Accessibility::geometry(uint32_t xid) {
    const std::vector<Asked> asked{Asked{xid, ask_geometry(xid)}};
    return await_geometries(asked).at(xid);
}

// The requests a window's geometry is read from, in the order geometry_answer takes them.
std::vector<unsigned int> Accessibility::ask_geometry(uint32_t xid) {
    xcb_connection_t* c = conn_.get();
    const xcb_atom_t wm_state = atom("WM_STATE");
    return {xcb_get_window_attributes(c, xid).sequence,
            xcb_get_property(c, 0, xid, wm_state, wm_state, 0, 2).sequence,
            xcb_get_geometry(c, xid).sequence,
            xcb_translate_coordinates(c, xid, conn_.root(), 0, 0).sequence};
}

// One wait for the frames asked, with the origin asked behind them; a stale frame is left out.
Accessibility::Geometries Accessibility::await_geometries(std::span<const Asked> asked) {
    std::vector<unsigned int> sequences;
    for (const Asked& a : asked)
        std::ranges::copy(a.sequences, std::back_inserter(sequences));
    const auto monitors = ask_origin();
    if (monitors) sequences.push_back(*monitors);
    const auto replies = wait_replies(sequences);

    std::expected<Point, Error> at = Point{};
    if (monitors && !replies.back()) at = std::unexpected(replies.back().error());
    if (monitors && replies.back())
        at = displays::origin_of(
            displays::monitors_from(*answer<xcb_randr_get_monitors_reply_t>(replies.back())));
    if (at) origin_ = *at;

    Geometries read;
    size_t first = 0;
    for (const Asked& a : asked) {
        const auto answers = std::span(replies).subspan(first, a.sequences.size());
        first += a.sequences.size();
        if (!a.stale) read.insert_or_assign(a.xid, geometry_answer(answers, at));
    }
    return read;
}

std::expected<Accessibility::Geometry, Error>
Accessibility::geometry_answer(std::span<const Raw> replies,
                               const std::expected<Point, Error>& at) {
    for (const auto& r : replies)
        if (!r) return std::unexpected(r.error());
    if (!at) return std::unexpected(at.error());
    const auto* attrs = answer<xcb_get_window_attributes_reply_t>(replies[0]);
    if (attrs->map_state != XCB_MAP_STATE_VIEWABLE &&
        !iconic_in(*answer<xcb_get_property_reply_t>(replies[1])))
        return std::unexpected(invalid_element);
    const auto* geo = answer<xcb_get_geometry_reply_t>(replies[2]);
    const auto* corner = answer<xcb_translate_coordinates_reply_t>(replies[3]);
    const int32_t border = geo->border_width;
    return Geometry{corner->dst_x - border - at->x, corner->dst_y - border - at->y, geo->width,
                    geo->height};
}

// The thread reads position and size in a row: the second comes from the first's answer, and
// both from a batch's answer when the frame was asked ahead.
std::expected<Accessibility::Geometry, Error> Accessibility::geometry_once(uint32_t xid) {
    if (std::ranges::any_of(asked_, [&](const Asked& a) { return a.xid == xid && !a.stale; }))
        collect_asked();
    if (const auto found = answered_.find(xid); found != answered_.end()) {
        const auto read = found->second;
        answered_.erase(found);
        last_read_.reset();
        if (read) last_read_.emplace(xid, *read);
        return read;
    }
    if (last_read_ && last_read_->first == xid)
        return std::exchange(last_read_, std::nullopt)->second;
    const auto read = geometry(xid);
    if (read) last_read_.emplace(xid, *read);
    return read;
}

// Every frame asked so far, in one wait.
void Accessibility::collect_asked() {
    const auto asked = std::exchange(asked_, {});
    for (auto& [xid, read] : await_geometries(asked))
        answered_.insert_or_assign(xid, std::move(read));
}

// Any other call may change what a kept answer says.
void Accessibility::forget_reads() {
    last_read_.reset();
    answered_.clear();
}

void Accessibility::begin_batch() {
    batching_ = true;
}

void Accessibility::ask_frame(const Element& element) {
    if (element.kind != Element::Kind::window || answered_.contains(element.window)) return;
    send_written();
    asked_.push_back(Asked{element.window, ask_geometry(element.window), false});
}

void Accessibility::end_batch() {
    send_written();
    batching_ = false;
    for (const Asked& a : std::exchange(asked_, {}))
        for (const unsigned int sequence : a.sequences)
            xcb_discard_reply(conn_.get(), sequence);
    forget_reads();
    conn_.flush();
}

// Kept between placements while the root's substructure is watched: a placement then sends
// its writes without first waiting for the stacking.
std::vector<uint32_t> Accessibility::window_order() {
    take_events();
    if (stacking_) return *stacking_;
    auto tree = reply<xcb_query_tree_reply_t>(xcb_query_tree(conn_.get(), conn_.root()).sequence);
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree->get());
    std::vector<uint32_t> order(children, children + xcb_query_tree_children_length(tree->get()));
    if (!observers_.empty()) stacking_ = order;
    return order;
}

// Events already on the socket are queued for dispatch, and what they change is noted now.
void Accessibility::take_events() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_.get())) {
        note_change(*e);
        pending_.push_back(e);
    }
}

// A display change drops the origin; a child of the root created, destroyed, reparented,
// circulated or configured to another place in the stack drops the stacking.
void Accessibility::note_change(const xcb_generic_event_t& event) {
    if (display_change(event)) origin_.reset();
    if (!stacking_) return;
    switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.event != conn_.root()) return;
        const auto at = std::ranges::find(*stacking_, e.window);
        const uint32_t below = at == stacking_->begin() ? XCB_NONE : *std::prev(at);
        if (at == stacking_->end() || below != e.above_sibling) stacking_.reset();
        return;
    }
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
        stacking_.reset();
        return;
    default:
        return;
    }
}

std::optional<int32_t> Accessibility::pid_of(uint32_t xid) {
    const int32_t owner = apps::owner_of(conn_, xid);
    if (owner <= 0) return std::nullopt;
    return owner;
}

// Another process's window manager, whose check window still names itself: this process's own
// stand-in for the window server is left out, so its focus is taken straight from X.
bool Accessibility::window_manager_runs() {
    const xcb_atom_t check_atom = atom("_NET_SUPPORTING_WM_CHECK");
    const uint32_t check = first_word(conn_.root(), check_atom, XCB_ATOM_WINDOW);
    return check != XCB_NONE && !wm::is_own_check(check) &&
           first_word(check, check_atom, XCB_ATOM_WINDOW) == check;
}

// The top-level window holding the focus, or none.
uint32_t Accessibility::focused_window() {
    xcb_connection_t* c = conn_.get();
    uint32_t focus = XCB_NONE;
    if (window_manager_runs()) {
        focus = first_word(conn_.root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    } else if (auto input = reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence)) {
        focus = (*input)->focus;
    }
    for (int depth = 0; depth < 64; ++depth) {
        if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == conn_.root())
            return XCB_NONE;
        auto tree = reply<xcb_query_tree_reply_t>(xcb_query_tree(c, focus).sequence);
        if (!tree) return XCB_NONE;
        if ((*tree)->parent == conn_.root()) return focus;
        focus = (*tree)->parent;
    }
    return XCB_NONE;
}

std::expected<Value, Error> Accessibility::copy_attribute(const Element& element,
                                                          std::string_view name) {
    switch (element.kind) {
    case Element::Kind::window:
        if (name == "AXPosition" || name == "AXSize") {
            const auto g = geometry_once(element.window);
            if (!g) return std::unexpected(g.error());
            if (name == "AXPosition") return PointValue{double(g->x), double(g->y)};
            return SizeValue{double(g->w), double(g->h)};
        }
        forget_reads();
        return window_attribute(element.window, name);
    case Element::Kind::application:
        forget_reads();
        return app_attribute(element.pid, name);
    case Element::Kind::close_button:
        if (const Error e = check_window(element.window)) return std::unexpected(e);
        return std::unexpected(attribute_unsupported);
    case Element::Kind::system_wide:
        break;
    }
    return std::unexpected(attribute_unsupported);
}

std::expected<Value, Error> Accessibility::window_attribute(uint32_t xid, std::string_view name) {
    if (const Error e = check_window(xid)) return std::unexpected(e);
    if (name == "AXTitle") {
        const auto title = this->title(xid);
        if (!title) return std::unexpected(title.error());
        if (!*title) return std::unexpected(no_value);
        return **title;
    }
    if (name == "AXSubrole") {
        const auto types = words(xid, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        if (!types) return std::unexpected(types.error());
        const auto transient = words(xid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        if (!transient) return std::unexpected(transient.error());
        const bool is_transient =
            *transient && !(*transient)->empty() && (**transient)[0] != XCB_NONE;
        if (!*types || (*types)->empty())
            return std::string(is_transient ? "AXDialog" : "AXStandardWindow");
        const xcb_atom_t type = (**types)[0];
        if (type == atom("_NET_WM_WINDOW_TYPE_DIALOG")) return std::string("AXDialog");
        if (type == atom("_NET_WM_WINDOW_TYPE_UTILITY") ||
            type == atom("_NET_WM_WINDOW_TYPE_TOOLBAR"))
            return std::string("AXFloatingWindow");
        if (type == atom("_NET_WM_WINDOW_TYPE_NORMAL"))
            return std::string(is_transient ? "AXDialog" : "AXStandardWindow");
        return std::string("AXUnknown");
    }
    if (name == "AXMinimized") {
        const auto is_iconic = iconic(xid);
        if (!is_iconic) return std::unexpected(is_iconic.error());
        return *is_iconic;
    }
    if (name == "AXFullScreen") {
        const auto states = words(xid, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
        if (!states) return std::unexpected(states.error());
        return *states &&
               std::ranges::find(**states, atom("_NET_WM_STATE_FULLSCREEN")) != (*states)->end();
    }
    if (name == "AXMain") return focused_window() == xid;
    if (name == "AXCloseButton") {
        const auto protocols = words(xid, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
        if (!protocols) return std::unexpected(protocols.error());
        if (!*protocols ||
            std::ranges::find(**protocols, atom("WM_DELETE_WINDOW")) == (*protocols)->end())
            return std::unexpected(no_value);
        return Element{Element::Kind::close_button, 0, xid};
    }
    return std::unexpected(attribute_unsupported);
}

std::expected<Value, Error> Accessibility::app_attribute(int32_t pid, std::string_view name) {
    if (name == "AXWindows") {
        std::vector<Element> windows;
        for (const auto& w : apps::client_windows(conn_))
            if (w.pid == pid) windows.push_back(Element::of_window(w.window));
        return windows;
    }
    if (name == "AXFocusedWindow") {
        const uint32_t focus = focused_window();
        if (focus == XCB_NONE || pid_of(focus) != pid) return std::unexpected(no_value);
        return Element::of_window(focus);
    }
    if (name == "AXFrontmost") return apps::frontmost_pid(conn_) == pid;
    if (name == "AXHidden") return false; // X has no application hiding
    return std::unexpected(attribute_unsupported);
}

Error Accessibility::set_attribute(const Element& element, std::string_view name,
                                   const Value& value) {
    forget_reads();
    if (element.kind == Element::Kind::application) {
        if (name == "AXFrontmost" || name == "AXHidden") {
            const auto* flag = std::get_if<bool>(&value);
            if (!flag) return illegal_argument;
            // Focus comes with the window; nothing can be hidden.
            return name == "AXHidden" && *flag ? attribute_unsupported : success;
        }
        return attribute_unsupported;
    }
    if (element.kind != Element::Kind::window) return attribute_unsupported;
    const uint32_t xid = element.window;
    for (Asked& a : asked_)
        if (a.xid == xid) a.stale = true;
    // Moves and resizes go out unchecked: a window gone by now shows in the read-back.
    if (name == "AXPosition") {
        const auto* p = std::get_if<PointValue>(&value);
        if (!p) return illegal_argument;
        const auto at = origin();
        if (!at) return at.error();
        // Past X's range the window stops at the edge; reading it back tells where.
        const auto root = [](double global, int32_t at) {
            return uint32_t(int32_t(x11::x_position((std::isnan(global) ? 0 : global) + at)));
        };
        return configure(xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         {root(p->x, at->x), root(p->y, at->y)});
    }
    if (name == "AXSize") {
        const auto* s = std::get_if<SizeValue>(&value);
        if (!s) return illegal_argument;
        return configure(xid, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         {x11::x_side(s->w), x11::x_side(s->h)});
    }
    if (const Error e = check_window(xid)) return e;
    const auto* flag = std::get_if<bool>(&value);
    if (!flag) return illegal_argument;
    if (name == "AXMinimized") return set_minimized(xid, *flag);
    if (name == "AXMain") return *flag ? activate(xid) : success;
    return attribute_unsupported;
}

std::expected<bool, Error> Accessibility::is_attribute_settable(const Element& element,
                                                                std::string_view name) {
    forget_reads();
    if (element.kind != Element::Kind::window) return false;
    if (const Error e = check_window(element.window)) return std::unexpected(e);
    if (name == "AXPosition" || name == "AXMinimized" || name == "AXMain") return true;
    if (name != "AXSize") return false;
    const auto raw = property(element.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
    if (!raw) return std::unexpected(raw.error());
    xcb_size_hints_t hints{};
    if (!*raw || !xcb_icccm_get_wm_size_hints_from_reply(&hints, raw->get())) return true;
    const bool fixed = (hints.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) &&
                       (hints.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE) &&
                       hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    return !fixed;
}

Error Accessibility::perform_action(const Element& element, std::string_view name) {
    forget_reads();
    if (element.kind == Element::Kind::window && name == "AXRaise") {
        if (const Error e = check_window(element.window)) return e;
        stacking_.reset();
        return configure(element.window, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
    }
    if (element.kind == Element::Kind::close_button && name == "AXPress") {
        if (const Error e = check_window(element.window)) return e;
        return close(element.window);
    }
    return action_unsupported;
}

std::expected<uint32_t, Error> Accessibility::window_number(const Element& element) {
    if (element.kind != Element::Kind::window) return std::unexpected(illegal_argument);
    return element.window;
}

Error Accessibility::configure(uint32_t xid, uint16_t mask, std::vector<uint32_t> values) {
    if (written_ && written_->xid != xid) send_written();
    if (!written_) written_ = Written{xid};
    auto given = values.begin();
    for (size_t bit = 0; bit < written_->values.size() && given != values.end(); ++bit) {
        if (!(mask & (1u << bit))) continue;
        written_->values[bit] = *given++;
        written_->mask |= uint16_t(1u << bit);
    }
    if (!batching_) send_written();
    return conn_.broken() ? cannot_complete : success;
}

void Accessibility::send_written() {
    if (!written_) return;
    const Written w = *std::exchange(written_, std::nullopt);
    std::vector<uint32_t> values;
    for (size_t bit = 0; bit < w.values.size(); ++bit)
        if (w.mask & (1u << bit)) values.push_back(w.values[bit]);
    xcb_configure_window(conn_.get(), w.xid, w.mask, values.data());
    if (!batching_) conn_.flush();
}

// Iconify as ICCCM has it: WM_STATE Iconic, then unmap; the way back maps it again.
Error Accessibility::set_minimized(uint32_t xid, bool minimized) {
    const uint32_t state[] = {minimized ? iconic_state : normal_state, XCB_NONE};
    const xcb_atom_t wm_state = atom("WM_STATE");
    xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, xid, wm_state, wm_state, 32, 2, state);
    if (minimized)
        xcb_unmap_window(conn_.get(), xid);
    else
        xcb_map_window(conn_.get(), xid);
    conn_.flush();
    return conn_.broken() ? cannot_complete : success;
}

// A minimised window cannot become main, and focus does not bring it back: that is a
// refusal, not an application that failed to answer.
Error Accessibility::activate(uint32_t xid) {
    xcb_connection_t* c = conn_.get();
    const auto is_iconic = iconic(xid);
    if (!is_iconic) return is_iconic.error();
    if (*is_iconic) return failure;
    if (window_manager_runs()) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xid;
        message.type = atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2; // from a pager: the request of the user
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, conn_.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    } else {
        auto attrs =
            reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, xid).sequence);
        if (!attrs) return attrs.error();
        // Only a viewable window can take the input focus.
        if ((*attrs)->map_state != XCB_MAP_STATE_VIEWABLE) return failure;
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        stacking_.reset();
        xcb_configure_window(c, xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, xid, XCB_CURRENT_TIME);
    }
    conn_.flush();
    return conn_.broken() ? cannot_complete : success;
}

Error Accessibility::close(uint32_t xid) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xid;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_.get(), 0, xid, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    conn_.flush();
    return conn_.broken() ? cannot_complete : success;
}

// --- observers ---

std::expected<ObserverId, Error> Accessibility::create_observer(int32_t pid,
                                                                NoteCallback callback) {
    if (pid <= 0 || !callback) return std::unexpected(illegal_argument);
    if (conn_.broken()) return std::unexpected(cannot_complete);
    if (observers_.empty()) {
        // New top-level windows show up as map events of the root's children.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_.get(), conn_.root(), XCB_CW_EVENT_MASK, &mask);
        conn_.flush();
    }
    const ObserverId id = next_observer_++;
    observers_[id] = Observer{pid, std::move(callback), std::nullopt, {}};
    return id;
}

Error Accessibility::add_notification(ObserverId observer, const Element& element,
                                      std::string_view name, intptr_t refcon) {
    const auto found = observers_.find(observer);
    if (found == observers_.end()) return illegal_argument;
    Observer& o = found->second;
    if (element.kind == Element::Kind::application) {
        if (element.pid != o.pid) return illegal_argument;
        if (!o.app) o.app = Registration{{}, refcon};
        o.app->names.emplace(name);
        o.app->refcon = refcon;
        return success;
    }
    if (element.kind != Element::Kind::window) return illegal_argument;
    if (const Error e = check_window(element.window)) return e;
    auto& registration = o.windows[element.window];
    registration.names.emplace(name);
    registration.refcon = refcon;
    watch_window_events(element.window);
    return success;
}

void Accessibility::watch_window_events(uint32_t xid) {
    if (known_geometry_.contains(xid)) return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
                          XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(conn_.get(), xid, XCB_CW_EVENT_MASK, &mask);
    known_geometry_[xid] = geometry(xid).value_or(Geometry{});
    // A window given the focus as it appeared had it before its focus events were selected.
    if (focused_window() != xid) return;
    auto* focus_in =
        static_cast<xcb_focus_in_event_t*>(std::calloc(1, sizeof(xcb_generic_event_t)));
    if (!focus_in) return;
    focus_in->response_type = XCB_FOCUS_IN;
    focus_in->detail = XCB_NOTIFY_DETAIL_NONLINEAR;
    focus_in->event = xid;
    focus_in->mode = XCB_NOTIFY_MODE_NORMAL;
    pending_.push_back(reinterpret_cast<xcb_generic_event_t*>(focus_in));
}

Error Accessibility::add_observer_source(ObserverId observer, const runloop::RunLoop& loop) {
    if (!observers_.contains(observer)) return illegal_argument;
    if (watch_) return success;
    watch_ = runloop::FdWatch::add(
        loop, conn_.fd(),
        [this] {
            if (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn_.get()))
                pending_.push_back(e);
            return !pending_.empty();
        },
        [this] { dispatch_pending(); });
    return watch_ ? success : cannot_complete;
}

void Accessibility::remove_observer(ObserverId observer) {
    observers_.erase(observer);
}

void Accessibility::dispatch_pending() {
    forget_reads();
    // A dead server's socket stays readable: polling it again would spin.
    if (conn_.broken()) {
        watch_.reset();
        return;
    }
    for (;;) {
        std::vector<x11::Reply<xcb_generic_event_t>> events;
        for (xcb_generic_event_t* raw : std::exchange(pending_, {}))
            events.emplace_back(raw);
        while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_.get()))
            events.emplace_back(raw);
        if (events.empty()) return;
        const Geometries configured = configured_geometries(events);
        for (const auto& event : events)
            handle(*event, configured);
        // The frames just read answer the reads their notifications bring.
        for (const auto& [xid, read] : configured)
            if (read) answered_.insert_or_assign(xid, read);
    }
}

// A placement sends each window a few configure events: the windows they name are read
// together, in one wait.
Accessibility::Geometries
Accessibility::configured_geometries(const std::vector<x11::Reply<xcb_generic_event_t>>& events) {
    std::vector<uint32_t> windows;
    for (const auto& event : events) {
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(*event);
        if (e.event == e.window && known_geometry_.contains(e.window) &&
            std::ranges::find(windows, e.window) == windows.end())
            windows.push_back(e.window);
    }
    if (windows.empty()) return {};
    std::vector<Asked> asked;
    for (const uint32_t xid : windows)
        asked.push_back(Asked{xid, ask_geometry(xid), false});
    return await_geometries(asked);
}

void Accessibility::handle(const xcb_generic_event_t& event, const Geometries& configured) {
    note_change(event);
    if (display_change(event)) return;
    switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (e.event != conn_.root() || e.override_redirect) return;
        if (known_geometry_.contains(e.window)) note_window(e.window, "AXWindowDeminiaturized");
        // An input-only window shows nothing and is nobody's window.
        auto attrs = reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes(conn_.get(), e.window).sequence);
        if (!attrs || (*attrs)->_class == XCB_WINDOW_CLASS_INPUT_ONLY) return;
        if (const auto pid = pid_of(e.window))
            note_app(*pid, "AXWindowCreated", Element::of_window(e.window));
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (e.event != e.window || !known_geometry_.contains(e.window)) return;
        // Unmapped without the iconic state: the client withdrew the window.
        note_window(e.window, iconic(e.window).value_or(false) ? "AXWindowMiniaturized"
                                                               : "AXUIElementDestroyed");
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (e.event != e.window || !known_geometry_.contains(e.window)) return;
        note_window(e.window, "AXUIElementDestroyed");
        known_geometry_.erase(e.window);
        for (auto& [id, o] : observers_)
            o.windows.erase(e.window);
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.event != e.window) return;
        const auto known = known_geometry_.find(e.window);
        if (known == known_geometry_.end()) return;
        // Positions from the event are relative to the parent; read the root position.
        const auto read = configured.find(e.window);
        const Geometry fallback{known->second.x, known->second.y, e.width, e.height};
        const Geometry now = read != configured.end() && read->second ? *read->second : fallback;
        const Geometry before = std::exchange(known->second, now);
        if (now.x != before.x || now.y != before.y) note_window(e.window, "AXWindowMoved");
        if (now.w != before.w || now.h != before.h) note_window(e.window, "AXWindowResized");
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (!known_geometry_.contains(e.window)) return;
        if (e.atom == XCB_ATOM_WM_NAME || e.atom == atom("_NET_WM_NAME"))
            note_window(e.window, "AXTitleChanged");
        else if (e.atom == atom("WM_STATE"))
            note_window(e.window, iconic(e.window).value_or(false) ? "AXWindowMiniaturized"
                                                                   : "AXWindowDeminiaturized");
        else if (e.atom == atom("_NET_WM_STATE"))
            note_window(e.window, "AXWindowMiniaturized");
        return;
    }
    case XCB_FOCUS_IN: {
        const auto& e = reinterpret_cast<const xcb_focus_in_event_t&>(event);
        if (e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB) return;
        if (e.detail == XCB_NOTIFY_DETAIL_POINTER || e.detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
        const auto pid = pid_of(e.event);
        if (!pid) return;
        if (*pid != active_pid_) {
            active_pid_ = *pid;
            note_app(*pid, "AXApplicationActivated", Element::application(*pid));
        }
        note_app(*pid, "AXFocusedWindowChanged", Element::application(*pid));
        return;
    }
    default:
        return;
    }
}

void Accessibility::note_window(uint32_t xid, std::string_view name) {
    for (const auto& [id, o] : observers_) {
        const auto registration = o.windows.find(xid);
        if (registration == o.windows.end() || !registration->second.names.contains(name)) continue;
        o.callback(name, Element::of_window(xid), registration->second.refcon);
    }
}

void Accessibility::note_app(int32_t pid, std::string_view name, const Element& element) {
    for (const auto& [id, o] : observers_)
        if (o.pid == pid && o.app && o.app->names.contains(name))
            o.callback(name, element, o.app->refcon);
}

bool is_trusted() {
    return !untrusted_reason();
}

std::optional<std::string> untrusted_reason() {
    {
        const std::lock_guard lock(trusted_mutex);
        if (trusted_override)
            return *trusted_override ? std::nullopt
                                     : std::optional<std::string>("the window system said no");
    }
    // The thread's own connection answers, so asking for every state opens no new one.
    const auto conn = x11::thread_connection();
    if (!conn) return fmt::format("{}; DISPLAY must name a reachable X server", conn.error());
    if (!(*conn)->broken()) return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    return fmt::format("the X display {} closed the connection", display ? display : "");
}

void set_trusted_for_tests(std::optional<bool> trusted) {
    const std::lock_guard lock(trusted_mutex);
    trusted_override = trusted;
}

} // namespace pallwick::platform::ax
