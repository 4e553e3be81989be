// Attribute reads and writes and actions on application and window elements.
#include "platform/ax_names.hpp"
#include "platform/x11_apps.hpp"
#include "platform/x11_ax.hpp"
#include "platform/x11_stacking.hpp"
#include "platform/x11_text.hpp"
#include "platform/x11_wm.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <xcb/xcb_icccm.h>

namespace pallwick::platform::ax {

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
    return x11::u32_values(r->get());
}

// A text property in the encoding its type declares (tools such as xdotool write _NET_WM_NAME
// as STRING); none when absent, of no text type or not convertible to UTF-8.
std::expected<std::optional<std::string>, Error> Accessibility::text(uint32_t xid,
                                                                     xcb_atom_t prop) {
    auto r = property(xid, prop, XCB_ATOM_ANY);
    if (!r) return std::unexpected(r.error());
    const auto bytes = x11::byte_values(r->get());
    if (!bytes) return std::optional<std::string>{};
    const xcb_atom_t type = (*r)->type;
    std::optional<x11::TextEncoding> encoding;
    if (type == XCB_ATOM_STRING)
        encoding = x11::TextEncoding::latin1;
    else if (type == atom("UTF8_STRING"))
        encoding = x11::TextEncoding::utf8;
    else if (type == atom("COMPOUND_TEXT"))
        encoding = x11::TextEncoding::compound;
    if (!encoding) return std::optional<std::string>{};
    return x11::decode_text(*encoding, *bytes);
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
    auto r = reply<xcb_get_property_reply_t>(x11::ask_property(conn_, xid, prop, type).sequence);
    if (!r) return std::unexpected(r.error());
    if ((*r)->type == XCB_ATOM_NONE) return nullptr;
    return std::move(*r);
}

// The first word of a property, 0 when absent or unreadable.
uint32_t Accessibility::first_word(uint32_t xid, xcb_atom_t prop, xcb_atom_t type) {
    const auto r = property(xid, prop, type);
    return r ? x11::first_u32(r->get()).value_or(0) : 0;
}

std::expected<bool, Error> Accessibility::iconic(uint32_t xid) {
    const auto state = property(xid, atom("WM_STATE"), atom("WM_STATE"));
    if (!state) return std::unexpected(state.error());
    return x11::first_u32(state->get()) == x11::iconic_state;
}

// No USPosition or PPosition in its size hints, or no hints and X's default corner; another
// window manager places such a window as it maps.
std::expected<bool, Error> Accessibility::unplaced(uint32_t xid) {
    const auto other = window_manager_runs();
    if (!other) return std::unexpected(other.error());
    if (*other) return false;
    const auto raw = property(xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
    if (!raw) return std::unexpected(raw.error());
    xcb_size_hints_t hints{};
    if (*raw && xcb_icccm_get_wm_size_hints_from_reply(&hints, raw->get()))
        return (hints.flags & (XCB_ICCCM_SIZE_HINT_US_POSITION | XCB_ICCCM_SIZE_HINT_P_POSITION)) ==
               0;
    const auto at = reply<xcb_get_geometry_reply_t>(xcb_get_geometry(conn_.get(), xid).sequence);
    if (!at) return std::unexpected(at.error());
    return (*at)->x == 0 && (*at)->y == 0;
}

std::optional<int32_t> Accessibility::pid_of(uint32_t xid) {
    const int32_t owner = apps::owner_of(conn_, xid);
    if (owner <= 0) return std::nullopt;
    return owner;
}

// Another process's window manager, whose check window still names itself: this process's own
// stand-in for the window server is left out, so its focus is taken straight from X. A read left
// unanswered is an error, never "none runs": what is done without a manager (an unmap to
// minimise) withdraws the window under one.
std::expected<bool, Error> Accessibility::window_manager_runs() {
    const xcb_atom_t check_atom = atom("_NET_SUPPORTING_WM_CHECK");
    const auto named = [&](uint32_t xid) -> std::expected<uint32_t, Error> {
        const auto r = property(xid, check_atom, XCB_ATOM_WINDOW);
        if (r) return x11::first_u32(r->get()).value_or(XCB_NONE);
        // A check window gone is a manager gone.
        if (r.error() == cannot_complete) return std::unexpected(r.error());
        return XCB_NONE;
    };
    const auto check = named(conn_.root());
    if (!check) return std::unexpected(check.error());
    if (*check == XCB_NONE || wm::is_own_check(*check)) return false;
    const auto itself = named(*check);
    if (!itself) return std::unexpected(itself.error());
    return *itself == *check;
}

// The client window holding the focus, or none. Another manager names it; X's focus is walked up
// to the top level, which is the client where no manager frames it.
uint32_t Accessibility::focused_window() {
    xcb_connection_t* c = conn_.get();
    if (window_manager_runs().value_or(false)) {
        const uint32_t active =
            first_word(conn_.root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        return active == conn_.root() ? XCB_NONE : active;
    }
    uint32_t focus = XCB_NONE;
    if (auto input = reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence))
        focus = (*input)->focus;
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
        if (name == attribute::position || name == attribute::size) {
            const auto g = geometry_once(element.window);
            if (!g) return std::unexpected(g.error());
            if (name == attribute::position) return PointValue{double(g->x), double(g->y)};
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
    if (name == attribute::title) {
        const auto title = this->title(xid);
        if (!title) return std::unexpected(title.error());
        if (!*title) return std::unexpected(no_value);
        return **title;
    }
    if (name == attribute::subrole) {
        const auto types = words(xid, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        if (!types) return std::unexpected(types.error());
        const auto transient = words(xid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        if (!transient) return std::unexpected(transient.error());
        const bool is_transient =
            *transient && !(*transient)->empty() && (**transient)[0] != XCB_NONE;
        if (!*types || (*types)->empty())
            return std::string(is_transient ? subrole::dialog : subrole::standard_window);
        const xcb_atom_t type = (**types)[0];
        if (type == atom("_NET_WM_WINDOW_TYPE_DIALOG")) return std::string(subrole::dialog);
        if (type == atom("_NET_WM_WINDOW_TYPE_UTILITY") ||
            type == atom("_NET_WM_WINDOW_TYPE_TOOLBAR"))
            return std::string(subrole::floating_window);
        if (type == atom("_NET_WM_WINDOW_TYPE_NORMAL"))
            return std::string(is_transient ? subrole::dialog : subrole::standard_window);
        return std::string(subrole::unknown);
    }
    if (name == attribute::minimized) {
        const auto is_iconic = iconic(xid);
        if (!is_iconic) return std::unexpected(is_iconic.error());
        return *is_iconic;
    }
    if (name == attribute::full_screen) {
        const auto states = words(xid, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
        if (!states) return std::unexpected(states.error());
        return *states &&
               std::ranges::find(**states, atom("_NET_WM_STATE_FULLSCREEN")) != (*states)->end();
    }
    if (name == attribute::main) return focused_window() == xid;
    if (name == attribute::unplaced) {
        const auto is_unplaced = unplaced(xid);
        if (!is_unplaced) return std::unexpected(is_unplaced.error());
        return *is_unplaced;
    }
    if (name == attribute::close_button) {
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
    if (name == attribute::windows) {
        std::vector<Element> windows;
        for (const auto& w : apps::client_windows(conn_))
            if (w.pid == pid) windows.push_back(Element::of_window(w.window));
        return windows;
    }
    if (name == attribute::focused_window) {
        const uint32_t focus = focused_window();
        if (focus == XCB_NONE || pid_of(focus) != pid) return std::unexpected(no_value);
        return Element::of_window(focus);
    }
    if (name == attribute::frontmost) return apps::frontmost_pid(conn_) == pid;
    if (name == attribute::hidden) return false; // X has no application hiding
    return std::unexpected(attribute_unsupported);
}

// How far from the outer corner a client asks to be put, so that the manager framing it puts the
// frame's corner there: ICCCM reads the position at the point of the frame its gravity names.
Point Accessibility::requested_shift(const Geometry& shape) {
    const auto& e = shape.extents;
    const int32_t across = e.left + e.right;
    const int32_t down = e.top + e.bottom;
    switch (shape.gravity) {
    case XCB_GRAVITY_STATIC:
        return {e.left, e.top};
    case XCB_GRAVITY_NORTH:
        return {across / 2, 0};
    case XCB_GRAVITY_NORTH_EAST:
        return {across, 0};
    case XCB_GRAVITY_WEST:
        return {0, down / 2};
    case XCB_GRAVITY_CENTER:
        return {across / 2, down / 2};
    case XCB_GRAVITY_EAST:
        return {across, down / 2};
    case XCB_GRAVITY_SOUTH_WEST:
        return {0, down};
    case XCB_GRAVITY_SOUTH:
        return {across / 2, down};
    case XCB_GRAVITY_SOUTH_EAST:
        return {across, down};
    default:
        return {0, 0};
    }
}

Error Accessibility::set_attribute(const Element& element, std::string_view name,
                                   const Value& value) {
    forget_reads();
    if (element.kind == Element::Kind::application) {
        if (name == attribute::frontmost || name == attribute::hidden) {
            const auto* flag = std::get_if<bool>(&value);
            if (!flag) return illegal_argument;
            // Focus comes with the window; nothing can be hidden.
            return name == attribute::hidden && *flag ? attribute_unsupported : success;
        }
        return attribute_unsupported;
    }
    if (element.kind != Element::Kind::window) return attribute_unsupported;
    const uint32_t xid = element.window;
    for (Asked& a : asked_)
        if (a.xid == xid) a.stale = true;
    // Moves and resizes go out unchecked: a window gone by now shows in the read-back.
    if (name == attribute::position) {
        const auto* p = std::get_if<PointValue>(&value);
        if (!p) return illegal_argument;
        const auto at = origin();
        if (!at) return at.error();
        const Point shift = requested_shift(shape_of(xid));
        // Past X's range the window stops at the edge; reading it back tells where.
        const auto root = [](double global, int32_t at) {
            return uint32_t(int32_t(x11::x_position((std::isnan(global) ? 0 : global) + at)));
        };
        return configure(xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         {root(p->x, at->x + shift.x), root(p->y, at->y + shift.y)});
    }
    if (name == attribute::size) {
        const auto* s = std::get_if<SizeValue>(&value);
        if (!s) return illegal_argument;
        // X sizes the inside: the border and a manager's decorations go round it.
        const Geometry shape = shape_of(xid);
        const FrameExtents& e = shape.extents;
        const double across = 2.0 * shape.border + e.left + e.right;
        const double down = 2.0 * shape.border + e.top + e.bottom;
        return configure(xid, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         {x11::x_side(s->w - across), x11::x_side(s->h - down)});
    }
    if (const Error e = check_window(xid)) return e;
    const auto* flag = std::get_if<bool>(&value);
    if (!flag) return illegal_argument;
    if (name == attribute::minimized) return set_minimized(xid, *flag);
    if (name == attribute::main) return *flag ? activate(xid) : success;
    return attribute_unsupported;
}

std::expected<bool, Error> Accessibility::is_attribute_settable(const Element& element,
                                                                std::string_view name) {
    forget_reads();
    if (element.kind != Element::Kind::window) return false;
    if (const Error e = check_window(element.window)) return std::unexpected(e);
    if (name == attribute::position || name == attribute::minimized || name == attribute::main)
        return true;
    if (name != attribute::size) return false;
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
    if (element.kind == Element::Kind::window && name == action::raise) {
        if (const Error e = check_window(element.window)) return e;
        stacking_.reset();
        stacking::raise(conn_, element.window);
        conn_.flush();
        return conn_.broken() ? cannot_complete : success;
    }
    if (element.kind == Element::Kind::close_button && name == action::press) {
        if (const Error e = check_window(element.window)) return e;
        return close(element.window);
    }
    return action_unsupported;
}

std::expected<uint32_t, Error> Accessibility::window_number(const Element& element) {
    if (element.kind != Element::Kind::window) return std::unexpected(illegal_argument);
    return element.window;
}

// Iconify as ICCCM has it. Another manager owns WM_STATE and takes an unmap for a withdrawal, so
// it is asked with WM_CHANGE_STATE; without one the state is written and the window unmapped.
// The way back maps it again, which a manager takes as the ask for the normal state.
Error Accessibility::set_minimized(uint32_t xid, bool minimized) {
    xcb_connection_t* c = conn_.get();
    const auto other = window_manager_runs();
    // Unanswered, only the way back is safe: the normal state and a map, which a manager takes
    // as the ask for it.
    if (!other && minimized) return other.error();
    if (other.value_or(false)) {
        if (minimized) {
            x11::ask_window_manager(conn_, xid, atom("WM_CHANGE_STATE"), {x11::iconic_state});
        } else {
            xcb_map_window(c, xid);
        }
    } else {
        const uint32_t state[] = {minimized ? x11::iconic_state : x11::normal_state, XCB_NONE};
        const xcb_atom_t wm_state = atom("WM_STATE");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xid, wm_state, wm_state, 32, 2, state);
        if (minimized)
            xcb_unmap_window(c, xid);
        else
            xcb_map_window(c, xid);
    }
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
    const auto other = window_manager_runs();
    if (!other) return other.error();
    if (*other) {
        // From a pager: the request of the user.
        x11::ask_window_manager(conn_, xid, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME});
    } else {
        auto attrs =
            reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, xid).sequence);
        if (!attrs) return attrs.error();
        // Only a viewable window can take the input focus.
        if ((*attrs)->map_state != XCB_MAP_STATE_VIEWABLE) return failure;
        stacking_.reset();
        // An open modal dialog takes the keyboard in its owner's place.
        const uint32_t keyboard = stacking::raise(conn_, xid);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, keyboard, XCB_CURRENT_TIME);
    }
    conn_.flush();
    return conn_.broken() ? cannot_complete : success;
}

Error Accessibility::close(uint32_t xid) {
    x11::send_message(conn_, xid, XCB_EVENT_MASK_NO_EVENT, xid, atom("WM_PROTOCOLS"),
                      {atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
    conn_.flush();
    return conn_.broken() ? cannot_complete : success;
}
} // namespace pallwick::platform::ax
