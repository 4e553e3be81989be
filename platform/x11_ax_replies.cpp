// Replies waited for within the messaging time-out, many in one wait: the frames of a batch
// asked ahead and collected together, the writes to a window sent as one request, the global
// origin and the stacking kept between reads.
#include "platform/x11_ax.hpp"
#include "platform/x11_displays.hpp"

#include <algorithm>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <utility>
#include <xcb/randr.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xcbext.h>

namespace pallwick::platform::ax {

namespace {

constexpr uint8_t bad_window = 3;
constexpr uint8_t bad_match = 8;
constexpr uint8_t bad_drawable = 9;
constexpr auto spin_span = std::chrono::microseconds(200);

Error error_of(const xcb_generic_error_t& e) {
    if (e.error_code == bad_window || e.error_code == bad_drawable || e.error_code == bad_match)
        return invalid_element;
    return cannot_complete;
}

template <class T> const T* answer(const std::expected<x11::Reply<void>, Error>& raw) {
    return static_cast<const T*>(raw->get());
}

} // namespace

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
// socket but not yet dispatched drops it too, as does a move the displays' reader saw.
std::expected<Point, Error> Accessibility::origin() {
    take_events();
    if (const uint64_t moves = displays::origin_moves(); moves != origin_moves_) {
        origin_moves_ = moves;
        origin_.reset();
    }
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
    return {
        xcb_get_window_attributes(c, xid).sequence,
        x11::ask_property(conn_, xid, wm_state, wm_state, 2).sequence,
        xcb_get_geometry(c, xid).sequence,
        xcb_translate_coordinates(c, xid, conn_.root(), 0, 0).sequence,
        xcb_query_tree(c, xid).sequence,
        x11::ask_property(conn_, xid, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4).sequence,
        x11::ask_property(conn_, xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                          XCB_ICCCM_NUM_WM_SIZE_HINTS_ELEMENTS)
            .sequence};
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
        x11::first_u32(answer<xcb_get_property_reply_t>(replies[1])) != x11::iconic_state)
        return std::unexpected(invalid_element);
    const auto* geo = answer<xcb_get_geometry_reply_t>(replies[2]);
    const auto* corner = answer<xcb_translate_coordinates_reply_t>(replies[3]);
    const int32_t border = geo->border_width;
    Geometry g;
    g.x = corner->dst_x - border - at->x;
    g.y = corner->dst_y - border - at->y;
    g.w = geo->width + 2 * border;
    g.h = geo->height + 2 * border;
    g.border = border;
    // Decorations count only round a window inside a frame: a manager that left may have left
    // its extents behind.
    if (answer<xcb_query_tree_reply_t>(replies[4])->parent == conn_.root()) return g;
    const auto extents = x11::u32_values(answer<xcb_get_property_reply_t>(replies[5]));
    if (extents && extents->size() == 4) {
        const auto side = [](uint32_t v) { return int32_t(std::min<uint32_t>(v, 1u << 15)); };
        g.extents = {side((*extents)[0]), side((*extents)[1]), side((*extents)[2]),
                     side((*extents)[3])};
        g.x -= g.extents.left;
        g.y -= g.extents.top;
        g.w += g.extents.left + g.extents.right;
        g.h += g.extents.top + g.extents.bottom;
    }
    // WM_SIZE_HINTS: the flags first, the gravity last.
    const auto hints = x11::u32_values(answer<xcb_get_property_reply_t>(replies[6]));
    if (hints && hints->size() == XCB_ICCCM_NUM_WM_SIZE_HINTS_ELEMENTS &&
        (hints->front() & XCB_ICCCM_SIZE_HINT_P_WIN_GRAVITY))
        g.gravity = hints->back();
    return g;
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

// A watched window's as last heard, counting the events already come; another's read.
Accessibility::Geometry Accessibility::shape_of(uint32_t xid) {
    take_events();
    if (const auto known = known_geometry_.find(xid); known != known_geometry_.end())
        return known->second;
    return geometry(xid).value_or(Geometry{});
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

} // namespace pallwick::platform::ax
