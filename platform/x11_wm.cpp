#include "platform/x11_wm.hpp"

#include "core/park.hpp"
#include "platform/x11_apps.hpp"
#include "platform/x11_displays.hpp"
#include "platform/x11_hotkeys.hpp"
#include "platform/x11_stacking.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <span>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

namespace pallwick::platform::wm {

namespace {

template <class T> using Reply = x11::Reply<T>;
using Words = std::vector<uint32_t>;

std::atomic<uint32_t> own_check{XCB_NONE};
std::atomic<bool> holding{false};

// What _NET_SUPPORTED lists: exactly what the server answers, publishes or honours.
constexpr std::array supported{
    &xcb_ewmh_connection_t::_NET_SUPPORTING_WM_CHECK,
    &xcb_ewmh_connection_t::_NET_ACTIVE_WINDOW,
    &xcb_ewmh_connection_t::_NET_CLIENT_LIST,
    &xcb_ewmh_connection_t::_NET_CLIENT_LIST_STACKING,
    &xcb_ewmh_connection_t::_NET_CLOSE_WINDOW,
    &xcb_ewmh_connection_t::_NET_WM_MOVERESIZE,
    &xcb_ewmh_connection_t::_NET_WM_STATE,
    &xcb_ewmh_connection_t::_NET_WM_STATE_FULLSCREEN,
    &xcb_ewmh_connection_t::_NET_WM_STATE_MODAL,
    &xcb_ewmh_connection_t::_NET_WM_USER_TIME,
    &xcb_ewmh_connection_t::_NET_WM_USER_TIME_WINDOW,
};

bool has(const std::vector<uint32_t>& list, uint32_t value) {
    return std::ranges::find(list, value) != list.end();
}

// The EWMH atoms of one connection, interned together.
class Ewmh {
  public:
    explicit Ewmh(xcb_connection_t* c) {
        ok_ = xcb_ewmh_init_atoms_replies(&atoms_, xcb_ewmh_init_atoms(c, &atoms_), nullptr) != 0;
    }
    ~Ewmh() {
        if (ok_) xcb_ewmh_connection_wipe(&atoms_);
    }
    Ewmh(const Ewmh&) = delete;
    Ewmh& operator=(const Ewmh&) = delete;

    bool ok() const { return ok_; }
    xcb_ewmh_connection_t* get() { return &atoms_; }
    const xcb_ewmh_connection_t& operator*() const { return atoms_; }

  private:
    xcb_ewmh_connection_t atoms_{};
    bool ok_ = false;
};

// What a window says of itself that the server acts on.
struct Facts {
    uint32_t event_mask = 0; // what this connection selects on it
    std::vector<uint32_t> types;
    std::optional<bool> input; // WM_HINTS input, when the hints give it
    std::vector<uint32_t> protocols;
    std::optional<uint32_t> user_time;
    uint32_t pid = 0;
    std::vector<uint32_t> states;
};

// Where a window was before it covered its display.
struct Placement {
    Rect frame;
    uint16_t border = 0;
};

struct Drag {
    xcb_window_t window = XCB_NONE;
    Rect start;
    int32_t x = 0, y = 0; // where the pointer was pressed
    Grip grip = Grip::move;
    Limits limits;
    uint8_t button = 0; // 0: any
};

} // namespace

struct Server::State {
    explicit State(x11::MainConnection& main_connection)
        : main(main_connection), conn(main_connection.connection()), ewmh(conn.get()),
          screen(x11::screen_number(conn)) {}

    xcb_connection_t* c() const { return conn.get(); }
    xcb_window_t root() const { return conn.root(); }
    bool known(xcb_window_t w) const { return std::ranges::find(clients, w) != clients.end(); }

    x11::MainConnection& main;
    x11::Connection& conn;
    Ewmh ewmh;
    int screen = 0;
    xcb_window_t check = XCB_NONE;
    uint64_t token = 0;
    bool serving = false;
    std::vector<xcb_window_t> clients; // in the order they were first mapped
    std::map<xcb_window_t, uint64_t> app_of;
    std::map<xcb_window_t, xcb_window_t> below; // each client's sibling below, as last reported
    std::vector<xcb_window_t> published_clients;
    std::vector<xcb_window_t> published_stacking;
    xcb_window_t active = XCB_NONE;
    std::map<xcb_window_t, Placement> before_full_screen;
    std::optional<Drag> drag;
    xcb_window_t focus = XCB_NONE;  // the input focus, as last read
    xcb_window_t held = XCB_NONE;   // the client that had it, kept while it is on nothing
    xcb_window_t chosen = XCB_NONE; // the window manager's focused window
    std::map<xcb_window_t, xcb_window_t> owners; // each dialog's WM_TRANSIENT_FOR
    uint16_t drag_modifier = XCB_MOD_MASK_1;
    std::vector<uint16_t> lock_variants;
    xcb_window_t open_to_clicks = XCB_NONE; // the client whose clicks reach it with no grab
};

Rect dragged(Rect start, int32_t dx, int32_t dy, Grip grip, Limits limits) {
    const auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    if (grip == Grip::move)
        return {clamp32(int64_t{start.x} + dx), clamp32(int64_t{start.y} + dy), start.w, start.h};
    const bool left = grip == Grip::top_left || grip == Grip::left || grip == Grip::bottom_left;
    const bool right = grip == Grip::top_right || grip == Grip::right || grip == Grip::bottom_right;
    const bool top = grip == Grip::top_left || grip == Grip::top || grip == Grip::top_right;
    const bool bottom =
        grip == Grip::bottom_left || grip == Grip::bottom || grip == Grip::bottom_right;
    const int64_t grow_w = right ? dx : left ? -int64_t{dx} : 0;
    const int64_t grow_h = bottom ? dy : top ? -int64_t{dy} : 0;
    const int64_t w = std::clamp<int64_t>(int64_t{start.w} + grow_w, std::max(1, limits.min_w),
                                          std::max({1, limits.min_w, limits.max_w}));
    const int64_t h = std::clamp<int64_t>(int64_t{start.h} + grow_h, std::max(1, limits.min_h),
                                          std::max({1, limits.min_h, limits.max_h}));
    // The edges across from the gripped ones stay where they were.
    return {left ? clamp32(int64_t{start.x} + start.w - w) : start.x,
            top ? clamp32(int64_t{start.y} + start.h - h) : start.y, clamp32(w), clamp32(h)};
}

bool other_manager_runs(x11::Connection& conn) {
    const xcb_atom_t check_atom = conn.atom("_NET_SUPPORTING_WM_CHECK");
    const uint32_t check =
        x11::property_first_u32(conn, conn.root(), check_atom, XCB_ATOM_WINDOW).value_or(XCB_NONE);
    // A check window names itself; one left behind by a manager that died is gone.
    if (check != XCB_NONE && !is_own_check(check) &&
        x11::property_first_u32(conn, check, check_atom, XCB_ATOM_WINDOW) == check)
        return true;
    xcb_connection_t* c = conn.get();
    Reply<xcb_get_window_attributes_reply_t> root(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, conn.root()), nullptr));
    return root && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

bool is_own_check(uint32_t window) {
    return window != XCB_NONE && own_check.load() == window;
}

bool holds_window() {
    return holding.load();
}

Grip nearest_corner(Rect frame, int32_t x, int32_t y) {
    const bool left = int64_t{x} * 2 < int64_t{frame.x} * 2 + frame.w;
    const bool top = int64_t{y} * 2 < int64_t{frame.y} * 2 + frame.h;
    if (top) return left ? Grip::top_left : Grip::top_right;
    return left ? Grip::bottom_left : Grip::bottom_right;
}

namespace {

using State = Server::State;

// Adds `mask` to what this connection selects on `w`, given what it selected before.
void select_more(State& s, xcb_window_t w, uint32_t before, uint32_t mask) {
    if ((before & mask) == mask) return;
    const uint32_t value = before | mask;
    xcb_change_window_attributes(s.c(), w, XCB_CW_EVENT_MASK, &value);
}

// A client's lists are read only this far: every real one is a few words, and a huge one would
// hold up the event loop.
constexpr uint32_t list_words = 1024;

std::optional<Facts> read_facts(State& s, xcb_window_t w) {
    xcb_connection_t* c = s.c();
    x11::Connection& conn = s.conn;
    const xcb_ewmh_connection_t& e = *s.ewmh;
    const auto attributes = xcb_get_window_attributes(c, w);
    const auto types = x11::ask_property(conn, w, e._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, list_words);
    const auto hints = x11::ask_property(conn, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    const auto protocols = x11::ask_property(conn, w, e.WM_PROTOCOLS, XCB_ATOM_ATOM, list_words);
    const auto user_time = x11::ask_property(conn, w, e._NET_WM_USER_TIME, XCB_ATOM_CARDINAL);
    const auto time_window =
        x11::ask_property(conn, w, e._NET_WM_USER_TIME_WINDOW, XCB_ATOM_WINDOW);
    const auto pid = x11::ask_property(conn, w, e._NET_WM_PID, XCB_ATOM_CARDINAL);
    const auto states = x11::ask_property(conn, w, e._NET_WM_STATE, XCB_ATOM_ATOM, list_words);
    const auto words = [&](xcb_get_property_cookie_t cookie) {
        return x11::u32_values(x11::take_property(conn, cookie).get()).value_or(Words{});
    };
    const auto first_word = [&](xcb_get_property_cookie_t cookie) {
        return x11::first_u32(x11::take_property(conn, cookie).get());
    };

    const Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, attributes, nullptr));
    Facts f;
    f.types = words(types);
    if (const auto raw = x11::take_property(conn, hints)) {
        xcb_icccm_wm_hints_t parsed{};
        if (xcb_icccm_get_wm_hints_from_reply(&parsed, raw.get()) &&
            (parsed.flags & XCB_ICCCM_WM_HINT_INPUT))
            f.input = parsed.input != 0;
    }
    f.protocols = words(protocols);
    f.user_time = first_word(user_time);
    const auto time_from = first_word(time_window);
    f.pid = first_word(pid).value_or(0);
    f.states = words(states);
    if (!attrs || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY) return std::nullopt;
    f.event_mask = attrs->your_event_mask;
    // A window may keep its user time on a window of its own for it.
    if (time_from && *time_from != XCB_NONE)
        f.user_time =
            x11::property_first_u32(conn, *time_from, e._NET_WM_USER_TIME, XCB_ATOM_CARDINAL);
    return f;
}

// The process, else the X client, that owns the window.
uint64_t application(const State& s, xcb_window_t w, uint32_t pid) {
    if (pid > 0) return pid;
    return uint64_t{1} << 32 | (w & ~xcb_get_setup(s.c())->resource_id_mask);
}

bool standard_or_dialog(const State& s, const Facts& f) {
    if (f.types.empty()) return true;
    return f.types.front() == (*s.ewmh)._NET_WM_WINDOW_TYPE_NORMAL ||
           f.types.front() == (*s.ewmh)._NET_WM_WINDOW_TYPE_DIALOG;
}

bool takes_focus_messages(State& s, const Facts& f) {
    return has(f.protocols, s.conn.atom("WM_TAKE_FOCUS"));
}

// WM_HINTS input false without WM_TAKE_FOCUS, or a user time of 0, ask for no focus.
bool asks_not_to_focus(State& s, const Facts& f) {
    return (f.input == false && !takes_focus_messages(s, f)) || f.user_time == 0u;
}

void send_protocol(State& s, xcb_window_t w, xcb_atom_t protocol, xcb_timestamp_t time) {
    x11::send_message(s.conn, w, XCB_EVENT_MASK_NO_EVENT, w, (*s.ewmh).WM_PROTOCOLS,
                      {protocol, time});
}

// With its dialogs above it; gives the window that has the keyboard in its place.
xcb_window_t raise(State& s, xcb_window_t w) {
    return stacking::raise(s.conn, w);
}

// As ICCCM's input models have it: the focus where the window takes input, the message where
// it asks for one.
void give_focus(State& s, xcb_window_t w, const Facts& f, xcb_timestamp_t time) {
    if (f.input != false)
        xcb_set_input_focus(s.c(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    if (takes_focus_messages(s, f)) send_protocol(s, w, s.conn.atom("WM_TAKE_FOCUS"), time);
}

// Asked for by the user, or chosen by the window manager, a window that takes no input still
// becomes the active one, as the window manager's `focus` makes it.
void keyboard_to(State& s, xcb_window_t w, const Facts& f, xcb_timestamp_t time) {
    if (f.input == false && !takes_focus_messages(s, f))
        xcb_set_input_focus(s.c(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    else
        give_focus(s, w, f, time);
}

// Raised with the keyboard, which an open modal dialog of its takes in its place.
void bring_forward(State& s, xcb_window_t w, const Facts& f, xcb_timestamp_t time) {
    const xcb_window_t keyboard = raise(s, w);
    if (keyboard != w)
        if (const auto modal = read_facts(s, keyboard))
            return keyboard_to(s, keyboard, *modal, time);
    keyboard_to(s, w, f, time);
}

void set_wm_state(State& s, xcb_window_t w, uint32_t state) {
    const xcb_atom_t wm_state = s.conn.atom("WM_STATE");
    const std::array<uint32_t, 2> value{state, XCB_NONE};
    xcb_change_property(s.c(), XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, value.size(),
                        value.data());
}

bool iconic(State& s, xcb_window_t w) {
    const xcb_atom_t wm_state = s.conn.atom("WM_STATE");
    return x11::property_first_u32(s.conn, w, wm_state, wm_state) == x11::iconic_state;
}

// Back from Iconic as ICCCM has it: the state first, so that whoever watches it knows why the
// window maps.
void deiconify(State& s, xcb_window_t w) {
    set_wm_state(s, w, x11::normal_state);
    xcb_map_window(s.c(), w);
}

// Brought back when minimised, then forward with the keyboard.
void activate(State& s, xcb_window_t w, const Facts& f, xcb_timestamp_t time) {
    if (iconic(s, w)) deiconify(s, w);
    bring_forward(s, w, f, time);
}

// --- what the root carries ---

xcb_window_t top_level(State& s, xcb_window_t w) {
    for (int depth = 0; depth < 64; ++depth) {
        if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == s.root()) return XCB_NONE;
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(s.c(), xcb_query_tree(s.c(), w), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == s.root()) return w;
        w = tree->parent;
    }
    return XCB_NONE;
}

// The root, PointerRoot or None: the keyboard follows the pointer, or goes nowhere.
bool on_nothing(const State& s, xcb_window_t focus) {
    return focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == s.root();
}

void publish_active(State& s) {
    const Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(s.c(), xcb_get_input_focus(s.c()), nullptr));
    s.focus = focus ? focus->focus : XCB_NONE;
    xcb_window_t top = focus ? top_level(s, focus->focus) : XCB_NONE;
    if (!s.known(top)) top = XCB_NONE;
    if (!on_nothing(s, s.focus)) s.held = top;
    if (top == s.active) return;
    s.active = top;
    xcb_ewmh_set_active_window(s.ewmh.get(), s.screen, top);
}

void publish_lists(State& s) {
    if (s.clients != s.published_clients) {
        s.published_clients = s.clients;
        xcb_ewmh_set_client_list(s.ewmh.get(), s.screen, s.clients.size(), s.clients.data());
    }
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(s.c(), xcb_query_tree(s.c(), s.root()), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> stacking;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (s.known(children[i])) stacking.push_back(children[i]);
    if (stacking == s.published_stacking) return;
    s.published_stacking = std::move(stacking);
    xcb_ewmh_set_client_list_stacking(s.ewmh.get(), s.screen, s.published_stacking.size(),
                                      s.published_stacking.data());
}

// --- full screen ---

std::optional<Placement> placement_of(State& s, xcb_window_t w) {
    const Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(s.c(), xcb_get_geometry(s.c(), w), nullptr));
    if (!g) return std::nullopt;
    return Placement{{g->x, g->y, g->width, g->height}, g->border_width};
}

std::optional<Rect> frame_of(State& s, xcb_window_t w) {
    const auto placement = placement_of(s, w);
    if (!placement) return std::nullopt;
    return placement->frame;
}

// The displays' frames as RandR lists them, else the screen's.
std::vector<Rect> display_frames(State& s) {
    const xcb_screen_t* screen = s.conn.screen();
    const std::vector<Rect> whole{{0, 0, screen->width_in_pixels, screen->height_in_pixels}};
    if (!s.conn.has_randr_monitors()) return whole;
    const Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(s.c(), xcb_randr_get_monitors(s.c(), s.root(), 1), nullptr));
    if (!reply) return whole;
    std::vector<Rect> frames;
    for (const auto& monitor : displays::monitors_from(*reply))
        frames.push_back(monitor.rect);
    return frames.empty() ? whole : frames;
}

// The display holding the middle of `frame`, else the one it overlaps most.
Rect display_of(std::span<const Rect> displays, Rect frame) {
    Rect best = displays.front();
    const int64_t mx = int64_t{frame.x} + frame.w / 2;
    const int64_t my = int64_t{frame.y} + frame.h / 2;
    int64_t most = -1;
    for (const Rect& r : displays) {
        if (r.contains(mx, my)) return r;
        const int64_t w = std::min<int64_t>(int64_t{frame.x} + frame.w, int64_t{r.x} + r.w) -
                          std::max(frame.x, r.x);
        const int64_t h = std::min<int64_t>(int64_t{frame.y} + frame.h, int64_t{r.y} + r.h) -
                          std::max(frame.y, r.y);
        const int64_t area = std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0);
        if (area > most) {
            most = area;
            best = r;
        }
    }
    return best;
}

void configure_frame(State& s, xcb_window_t w, Rect r) {
    const std::array<uint32_t, 4> values{uint32_t(int32_t(x11::x_position(r.x))),
                                         uint32_t(int32_t(x11::x_position(r.y))), x11::x_side(r.w),
                                         x11::x_side(r.h)};
    xcb_configure_window(s.c(), w,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values.data());
}

// The border is the window's own: the frame covers the display only without it.
void place_with_border(State& s, xcb_window_t w, Rect r, uint16_t border) {
    const uint32_t width = border;
    xcb_configure_window(s.c(), w, XCB_CONFIG_WINDOW_BORDER_WIDTH, &width);
    configure_frame(s, w, r);
}

void write_states(State& s, xcb_window_t w, std::vector<uint32_t> states) {
    xcb_ewmh_set_wm_state(s.ewmh.get(), w, states.size(), states.data());
}

// The property first, so that whoever watches it knows why the window grows. A window parked in
// a corner stays there: its workspace is hidden, and the window manager covers the display
// with it when that workspace shows.
void cover_display(State& s, xcb_window_t w, std::vector<uint32_t> states) {
    if (s.before_full_screen.contains(w)) return;
    const auto before = placement_of(s, w);
    if (!before) return;
    s.before_full_screen.emplace(w, *before);
    const xcb_atom_t full = (*s.ewmh)._NET_WM_STATE_FULLSCREEN;
    if (!has(states, full)) {
        states.push_back(full);
        write_states(s, w, std::move(states));
    }
    const std::vector<Rect> displays = display_frames(s);
    if (park::is_parked(before->frame, displays)) {
        const uint32_t no_border = 0;
        xcb_configure_window(s.c(), w, XCB_CONFIG_WINDOW_BORDER_WIDTH, &no_border);
        return;
    }
    place_with_border(s, w, display_of(displays, before->frame), 0);
    raise(s, w);
}

void leave_full_screen(State& s, xcb_window_t w, std::vector<uint32_t> states) {
    const xcb_atom_t full = (*s.ewmh)._NET_WM_STATE_FULLSCREEN;
    if (has(states, full)) {
        std::erase(states, full);
        write_states(s, w, std::move(states));
    }
    if (const auto before = s.before_full_screen.find(w); before != s.before_full_screen.end()) {
        place_with_border(s, w, before->second.frame, before->second.border);
        s.before_full_screen.erase(before);
    }
}

// Covering its display for the server, or mapped asking for it.
bool full_screen(State& s, xcb_window_t w, const std::vector<uint32_t>& states) {
    return s.before_full_screen.contains(w) || has(states, (*s.ewmh)._NET_WM_STATE_FULLSCREEN);
}

bool full_screen(State& s, xcb_window_t w) {
    return full_screen(
        s, w,
        x11::property_u32(s.conn, w, (*s.ewmh)._NET_WM_STATE, XCB_ATOM_ATOM).value_or(Words{}));
}

void change_state(State& s, xcb_window_t w, const xcb_client_message_data_t& data) {
    const xcb_atom_t full = (*s.ewmh)._NET_WM_STATE_FULLSCREEN;
    if (data.data32[1] != full && data.data32[2] != full) return;
    auto states =
        x11::property_u32(s.conn, w, (*s.ewmh)._NET_WM_STATE, XCB_ATOM_ATOM).value_or(Words{});
    const bool shown = full_screen(s, w, states);
    const uint32_t action = data.data32[0];
    if (action == XCB_EWMH_WM_STATE_ADD || (action == XCB_EWMH_WM_STATE_TOGGLE && !shown))
        cover_display(s, w, std::move(states));
    else if (action == XCB_EWMH_WM_STATE_REMOVE || action == XCB_EWMH_WM_STATE_TOGGLE)
        leave_full_screen(s, w, std::move(states));
}

// --- moving and resizing with the pointer ---

void end_drag(State& s) {
    if (!s.drag) return;
    s.drag.reset();
    holding = false;
    xcb_ungrab_pointer(s.c(), XCB_CURRENT_TIME);
}

Limits limits_of(State& s, xcb_window_t w) {
    Limits limits;
    xcb_size_hints_t hints{};
    if (!xcb_icccm_get_wm_normal_hints_reply(s.c(), xcb_icccm_get_wm_normal_hints(s.c(), w), &hints,
                                             nullptr))
        return limits;
    if (hints.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) {
        limits.min_w = std::max(1, hints.min_width);
        limits.min_h = std::max(1, hints.min_height);
    }
    if (hints.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE) {
        if (hints.max_width > 0) limits.max_w = hints.max_width;
        if (hints.max_height > 0) limits.max_h = hints.max_height;
    }
    return limits;
}

// The pointer, pressed at (x, y), takes the window along until `button` (0: any) is released.
bool begin_drag(State& s, xcb_window_t w, int32_t x, int32_t y, Grip grip, uint8_t button) {
    const auto frame = frame_of(s, w);
    if (!frame) return false;
    const Reply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        s.c(),
        xcb_grab_pointer(
            s.c(), 0, s.root(), XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) return false;
    s.drag = Drag{w, *frame, x, y, grip, limits_of(s, w), button};
    holding = true;
    return true;
}

// A press already over by the time the pointer is grabbed starts nothing.
void start_drag(State& s, xcb_window_t w, const xcb_client_message_data_t& data) {
    const uint32_t direction = data.data32[2];
    if (direction == XCB_EWMH_WM_MOVERESIZE_CANCEL) {
        if (s.drag && s.drag->window == w) end_drag(s);
        return;
    }
    // A full-screen window stays where it covers its display.
    if (direction > XCB_EWMH_WM_MOVERESIZE_MOVE || s.drag || full_screen(s, w)) return;
    const uint8_t button = data.data32[3] <= 5 ? static_cast<uint8_t>(data.data32[3]) : 0;
    if (!begin_drag(s, w, static_cast<int32_t>(data.data32[0]),
                    static_cast<int32_t>(data.data32[1]), static_cast<Grip>(direction), button))
        return;
    const Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(s.c(), xcb_query_pointer(s.c(), s.root()), nullptr));
    const auto held =
        static_cast<uint16_t>(button ? XCB_BUTTON_MASK_1 << (button - 1)
                                     : XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                           XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5);
    if (!pointer || !(pointer->mask & held)) end_drag(s);
}

// Reported on the root, or on the window while the press's own grab still holds the pointer.
void follow_pointer(State& s, const xcb_motion_notify_event_t& e) {
    if (!s.drag || (e.event != s.root() && e.event != s.drag->window)) return;
    const Drag& d = *s.drag;
    configure_frame(s, d.window,
                    dragged(d.start, e.root_x - d.x, e.root_y - d.y, d.grip, d.limits));
}

void release(State& s, const xcb_button_release_event_t& e) {
    if (s.drag && (s.drag->button == 0 || s.drag->button == e.detail)) end_drag(s);
}

// --- where the keyboard goes ---

bool viewable(State& s, xcb_window_t w) {
    const Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(s.c(), xcb_get_window_attributes(s.c(), w), nullptr));
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

// False for a window that is not a shown client.
bool give_keyboard(State& s, xcb_window_t w) {
    if (w == XCB_NONE || !s.known(w) || !viewable(s, w)) return false;
    const auto facts = read_facts(s, w);
    if (!facts) return false;
    bring_forward(s, w, *facts, XCB_CURRENT_TIME);
    return true;
}

void focus_check(State& s) {
    xcb_set_input_focus(s.c(), XCB_INPUT_FOCUS_POINTER_ROOT, s.check, XCB_CURRENT_TIME);
}

// On nothing the keyboard would follow the pointer, or go nowhere: the window manager's focus
// takes it, else the check window. On the check window it waits for a window to take it.
// True when the window manager's focus took it.
bool keep_keyboard(State& s) {
    const bool nothing = on_nothing(s, s.focus);
    if (!nothing && s.focus != s.check) return false;
    if (give_keyboard(s, s.chosen)) return true;
    if (nothing) focus_check(s);
    return false;
}

// The client that held the keyboard goes out of sight: a dialog gives it back to its owner.
// The window manager learns of the close later than X does, so while its choice is still the
// window going, the check window holds the keyboard until the next choice comes; a choice that
// came first is overruled by the owner.
void hand_on(State& s, xcb_window_t gone) {
    if (const auto owner = s.owners.find(gone);
        owner != s.owners.end() && give_keyboard(s, owner->second))
        return;
    if (s.chosen != gone && give_keyboard(s, s.chosen)) return;
    focus_check(s);
}

void remember_owner(State& s, xcb_window_t w) {
    xcb_window_t owner = XCB_NONE;
    if (xcb_icccm_get_wm_transient_for_reply(s.c(), xcb_icccm_get_wm_transient_for(s.c(), w),
                                             &owner, nullptr) &&
        owner != XCB_NONE && owner != w)
        s.owners.insert_or_assign(w, owner);
}

// --- clicks ---

constexpr uint8_t move_button = 1;
constexpr uint8_t resize_button = 3;
// The wheel's steps are no clicks: they reach a window without the keyboard as they are.
constexpr std::array<uint8_t, 3> clicking_buttons{1, 2, 3};
// What a press's grab reports until the server grabs the pointer for a drag, so that no move
// or release made meanwhile is lost.
constexpr uint16_t pressed_events =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;

// A window without the keyboard holds every click until it has it; every window gives the
// drag modifier's left and right buttons to the server, whatever lock keys are on.
void grab_buttons(State& s, xcb_window_t w, bool has_keyboard) {
    xcb_connection_t* c = s.c();
    xcb_ungrab_button(c, XCB_BUTTON_INDEX_ANY, w, XCB_MOD_MASK_ANY);
    if (!has_keyboard)
        for (const uint8_t button : clicking_buttons)
            xcb_grab_button(c, 0, w, pressed_events, XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                            XCB_NONE, XCB_NONE, button, XCB_MOD_MASK_ANY);
    for (const uint16_t lock : s.lock_variants)
        for (const uint8_t button : {move_button, resize_button})
            xcb_grab_button(c, 0, w, pressed_events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                            XCB_NONE, XCB_NONE, button,
                            static_cast<uint16_t>(s.drag_modifier | lock));
}

// The window with the keyboard gets its clicks straight; the one that had it holds them again.
void open_clicks_to_active(State& s) {
    if (s.open_to_clicks == s.active) return;
    if (s.known(s.open_to_clicks)) grab_buttons(s, s.open_to_clicks, false);
    s.open_to_clicks = s.active;
    if (s.active != XCB_NONE) grab_buttons(s, s.active, true);
}

bool drags(const State& s, const xcb_button_press_event_t& e) {
    return (e.state & hotkeys::x_modifier_mask) == s.drag_modifier &&
           (e.detail == move_button || e.detail == resize_button);
}

void drag_with_modifier(State& s, xcb_window_t w, const xcb_button_press_event_t& e) {
    const auto frame = frame_of(s, w);
    if (!frame) return;
    const Grip grip =
        e.detail == move_button ? Grip::move : nearest_corner(*frame, e.root_x, e.root_y);
    begin_drag(s, w, e.root_x, e.root_y, grip, e.detail);
}

// A click gives its window the keyboard and then reaches it as it would have; with the drag
// modifier it moves or resizes the window instead, unless the window is full screen. A click
// held by the grab keeps the pointer frozen until it is let go, or until the drag's own grab
// takes over.
void on_press(State& s, const xcb_button_press_event_t& e) {
    const xcb_window_t w = e.event;
    if (!s.known(w)) return; // a click on one of this process's own windows
    const auto facts = read_facts(s, w);
    const bool drag = drags(s, e) && !s.drag && facts && !full_screen(s, w, facts->states);
    if (facts && (w != s.active || drag)) bring_forward(s, w, *facts, e.time);
    if (!drag) {
        xcb_allow_events(s.c(), XCB_ALLOW_REPLAY_POINTER, e.time);
        return;
    }
    drag_with_modifier(s, w, e);
    xcb_allow_events(s.c(), XCB_ALLOW_ASYNC_POINTER, e.time);
}

// --- clients coming and going ---

void forget(State& s, xcb_window_t w) {
    if (!s.known(w)) return;
    std::erase(s.clients, w);
    s.owners.erase(w);
    if (s.held == w) s.held = XCB_NONE;
    s.app_of.erase(w);
    s.below.erase(w);
    s.before_full_screen.erase(w);
    if (s.drag && s.drag->window == w) end_drag(s);
    if (s.active == w) publish_active(s);
    publish_lists(s);
}

// A new standard window or dialog comes forward with the focus when its application is the
// active one or has just been launched, unless it asks not to.
void on_map(State& s, const xcb_map_notify_event_t& e) {
    if (e.event != s.root() || e.override_redirect || e.window == s.check) return;
    const xcb_window_t w = e.window;
    const auto facts = read_facts(s, w);
    if (!facts) return;
    if (!s.known(w)) {
        const uint64_t app = application(s, w, facts->pid);
        const auto active = s.app_of.find(s.active);
        const bool app_active = active != s.app_of.end() && active->second == app;
        const bool app_first = std::ranges::none_of(
            s.app_of, [app](const auto& entry) { return entry.second == app; });
        select_more(s, w, facts->event_mask, XCB_EVENT_MASK_FOCUS_CHANGE);
        s.clients.push_back(w);
        s.app_of.emplace(w, app);
        remember_owner(s, w);
        grab_buttons(s, w, false);
        if ((app_active || app_first) && standard_or_dialog(s, *facts) &&
            !asks_not_to_focus(s, *facts)) {
            raise(s, w);
            give_focus(s, w, *facts, XCB_CURRENT_TIME);
            // Its application is the active one from now on, for its next window too.
            publish_active(s);
        }
    } else if (iconic(s, w)) {
        // Its client mapped it again: ICCCM's ask for the normal state, answered as activation.
        activate(s, w, *facts, XCB_CURRENT_TIME);
    }
    // A window mapped in full screen asks for it.
    if (has(facts->states, (*s.ewmh)._NET_WM_STATE_FULLSCREEN)) cover_display(s, w, facts->states);
    publish_lists(s);
}

void on_unmap(State& s, const xcb_unmap_notify_event_t& e) {
    if (e.event != s.root() || !s.known(e.window)) return;
    if (e.window == s.held) hand_on(s, e.window);
    // A minimised window stays a client; a withdrawn one does not.
    if (!iconic(s, e.window)) forget(s, e.window);
}

void on_configure(State& s, const xcb_configure_notify_event_t& e) {
    if (e.event != s.root() || !s.known(e.window)) return;
    const auto [at, added] = s.below.try_emplace(e.window, e.above_sibling);
    if (!added && at->second == e.above_sibling) return;
    at->second = e.above_sibling;
    publish_lists(s);
}

void stand_down(State& s);

void on_property(State& s, const xcb_property_notify_event_t& e) {
    const xcb_atom_t check_atom = (*s.ewmh)._NET_SUPPORTING_WM_CHECK;
    if (e.window != s.root() || e.atom != check_atom) return;
    if (x11::property_first_u32(s.conn, s.root(), check_atom, XCB_ATOM_WINDOW) != s.check)
        stand_down(s);
}

void on_message(State& s, const xcb_client_message_event_t& e) {
    if (e.format != 32 || !s.known(e.window)) return;
    const xcb_ewmh_connection_t& atoms = *s.ewmh;
    const xcb_window_t w = e.window;
    if (e.type == atoms._NET_ACTIVE_WINDOW) {
        if (const auto facts = read_facts(s, w)) activate(s, w, *facts, e.data.data32[1]);
    } else if (e.type == atoms._NET_WM_STATE) {
        change_state(s, w, e.data);
    } else if (e.type == atoms._NET_CLOSE_WINDOW) {
        const xcb_atom_t close = s.conn.atom("WM_DELETE_WINDOW");
        const auto protocols =
            x11::property_u32(s.conn, w, atoms.WM_PROTOCOLS, XCB_ATOM_ATOM).value_or(Words{});
        if (has(protocols, close)) send_protocol(s, w, close, e.data.data32[0]);
    } else if (e.type == s.conn.atom("WM_CHANGE_STATE")) {
        if (e.data.data32[0] != x11::iconic_state) return;
        set_wm_state(s, w, x11::iconic_state);
        xcb_unmap_window(s.c(), w);
    } else if (e.type == atoms._NET_WM_MOVERESIZE) {
        start_drag(s, w, e.data);
    }
}

void on_event(State& s, const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        on_map(s, reinterpret_cast<const xcb_map_notify_event_t&>(event));
        break;
    case XCB_UNMAP_NOTIFY:
        on_unmap(s, reinterpret_cast<const xcb_unmap_notify_event_t&>(event));
        break;
    case XCB_DESTROY_NOTIFY:
        if (const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            e.event == s.root())
            forget(s, e.window);
        break;
    case XCB_REPARENT_NOTIFY:
        if (const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
            e.parent != s.root())
            forget(s, e.window);
        break;
    case XCB_CONFIGURE_NOTIFY:
        on_configure(s, reinterpret_cast<const xcb_configure_notify_event_t&>(event));
        break;
    case XCB_PROPERTY_NOTIFY:
        on_property(s, reinterpret_cast<const xcb_property_notify_event_t&>(event));
        break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
        // A keyboard grab, such as a hotkey's, moves no focus: reading it again would only
        // hold up the hotkey behind round trips.
        if (const auto& e = reinterpret_cast<const xcb_focus_in_event_t&>(event);
            e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB)
            return;
        publish_active(s);
        keep_keyboard(s);
        break;
    case XCB_CLIENT_MESSAGE:
        on_message(s, reinterpret_cast<const xcb_client_message_event_t&>(event));
        break;
    case XCB_MOTION_NOTIFY:
        follow_pointer(s, reinterpret_cast<const xcb_motion_notify_event_t&>(event));
        break;
    case XCB_BUTTON_RELEASE:
        release(s, reinterpret_cast<const xcb_button_release_event_t&>(event));
        break;
    case XCB_BUTTON_PRESS:
        on_press(s, reinterpret_cast<const xcb_button_press_event_t&>(event));
        break;
    default:
        return;
    }
    open_clicks_to_active(s);
    s.conn.flush();
}

// --- starting and stopping ---

void begin(State& s) {
    xcb_connection_t* c = s.c();
    xcb_ewmh_connection_t* e = s.ewmh.get();
    s.check = xcb_generate_id(c);
    const uint32_t override_redirect = 1;
    xcb_create_window(c, 0, s.check, s.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    // Mapped, off every display, to hold the keyboard where no window is to have it.
    xcb_map_window(c, s.check);
    xcb_ewmh_set_supporting_wm_check(e, s.check, s.check);
    const std::string_view name = "pallwick";
    xcb_ewmh_set_wm_name(e, s.check, name.size(), name.data());
    xcb_ewmh_set_wm_pid(e, s.check, static_cast<uint32_t>(::getpid()));

    s.lock_variants = hotkeys::lock_variants(s.conn);
    x11::select_more(s.conn, s.root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
                         XCB_EVENT_MASK_FOCUS_CHANGE);
    for (const apps::ClientWindow& client : apps::client_windows(s.conn)) {
        if (!x11::select_more(s.conn, client.window, XCB_EVENT_MASK_FOCUS_CHANGE)) continue;
        grab_buttons(s, client.window, false);
        s.clients.push_back(client.window);
        s.app_of.emplace(client.window,
                         application(s, client.window, static_cast<uint32_t>(client.pid)));
        remember_owner(s, client.window);
    }

    std::vector<xcb_atom_t> list;
    for (const auto member : supported)
        list.push_back((*s.ewmh).*member);
    xcb_ewmh_set_supported(e, s.screen, list.size(), list.data());
    // Known as this process's before any thread of it can read it from the root.
    own_check = s.check;
    xcb_ewmh_set_supporting_wm_check(e, s.root(), s.check);
    publish_lists(s);
    xcb_ewmh_set_active_window(e, s.screen, XCB_NONE);
    publish_active(s);
    keep_keyboard(s);
    open_clicks_to_active(s);
    s.token = s.main.add_handler([&s](const xcb_generic_event_t& event) { on_event(s, event); });
    s.serving = true;
    s.conn.flush();
}

void stop(State& s) {
    if (!s.serving) return;
    s.serving = false;
    s.main.remove_handler(s.token);
    own_check = XCB_NONE;
    end_drag(s);
    // The next window manager grabs the clicks it wants.
    for (const xcb_window_t w : s.clients)
        xcb_ungrab_button(s.c(), XCB_BUTTON_INDEX_ANY, w, XCB_MOD_MASK_ANY);
}

// With no manager left to show them, the minimised windows come back in view.
void show_minimised(State& s) {
    for (const xcb_window_t w : s.clients)
        if (iconic(s, w)) deiconify(s, w);
}

// Another manager took over: what the root carries is its own now.
void stand_down(State& s) {
    stop(s);
    xcb_destroy_window(s.c(), s.check);
}

} // namespace

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

bool Server::focus_chosen(uint32_t window) {
    State& s = *state_;
    if (!s.serving || window == s.chosen) return false;
    s.chosen = window;
    // Read afresh: the keyboard may have moved between windows that report nothing here.
    publish_active(s);
    const bool handed = keep_keyboard(s);
    s.conn.flush();
    return handed;
}

bool Server::give_keyboard(uint32_t window) {
    State& s = *state_;
    if (!s.serving || !wm::give_keyboard(s, window)) return false;
    s.conn.flush();
    return true;
}

bool Server::serving() const {
    return state_->serving;
}

bool Server::take_keyboard() {
    State& s = *state_;
    if (!s.serving) return false;
    focus_check(s);
    s.conn.flush();
    return true;
}

Server::~Server() {
    State& s = *state_;
    if (!s.serving) return;
    show_minimised(s);
    stop(s);
    const xcb_ewmh_connection_t& e = *s.ewmh;
    const auto check =
        x11::property_first_u32(s.conn, s.root(), e._NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW);
    if (check == s.check)
        for (const xcb_atom_t atom :
             {e._NET_SUPPORTING_WM_CHECK, e._NET_SUPPORTED, e._NET_ACTIVE_WINDOW,
              e._NET_CLIENT_LIST, e._NET_CLIENT_LIST_STACKING})
            xcb_delete_property(s.c(), s.root(), atom);
    xcb_destroy_window(s.c(), s.check);
    // Answered only once the requests before it are carried out: a process that ends at once
    // may otherwise leave them unread.
    const Reply<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(s.c(), xcb_get_input_focus(s.c()), nullptr));
}

void Server::set_drag_modifier(uint32_t modifiers) {
    State& s = *state_;
    const uint16_t mask = hotkeys::x_modifiers(modifiers);
    if (!s.serving || mask == 0 || mask == s.drag_modifier) return;
    s.drag_modifier = mask;
    for (const xcb_window_t w : s.clients)
        grab_buttons(s, w, w == s.open_to_clicks);
    s.conn.flush();
}

std::unique_ptr<Server> Server::start() {
    auto main = x11::main_connection();
    if (!main) return nullptr;
    if (other_manager_runs((*main)->connection())) return nullptr;
    auto state = std::make_unique<State>(**main);
    if (!state->ewmh.ok()) return nullptr;
    begin(*state);
    return std::make_unique<Server>(std::move(state));
}

} // namespace pallwick::platform::wm
