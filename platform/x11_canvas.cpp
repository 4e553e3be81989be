/*
 * Shows override-redirect panel windows on the process's main X connection and keeps them in the
 * right place in the stack. `create` makes the window and registers an event handler and a
 * run-loop source, both of which reach the shared `Impl` through weak pointers. From then on
 * `on_event` turns X events into calls of the owner's handlers, and `paint` draws an off-screen
 * image and copies it to the window. The `mapped`, `focused` and size fields are this side's own
 * record, which the public methods and `on_event` both update. Stacking is decided from fresh
 * answers: `cover` queries the top-level windows, and the `keep_` methods restack according to
 * what it finds.
 */
#include "platform/x11_canvas.hpp"

#include "platform/cairo_painter.hpp"
#include "platform/glib_runloop.hpp"
#include "platform/x11.hpp"
#include "platform/x11_displays.hpp"
#include "platform/x11_input.hpp"
#include "platform/x11_keymap.hpp"

#include <algorithm>
#include <cairo-xcb.h>
#include <cairo.h>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>
#include <xcb/shape.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace pallwick::platform::canvas {

namespace {

// Zero for `depth_wanted` accepts any depth and XCB_NONE for `id` accepts any visual, so one
// search serves both "some 32-bit visual" and "the root's own visual". Only true-colour visuals
// count: a root visual of another class gives null. The result points into the connection's setup
// data, so it must not be freed and must not outlive the connection.
xcb_visualtype_t* find_visual(xcb_screen_t* screen, uint8_t depth_wanted, xcb_visualid_t id) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (depth_wanted && d.data->depth != depth_wanted) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (id != XCB_NONE && v.data->visual_id != id) continue;
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data;
        }
    }
    return nullptr;
}

// One deleter for the three kinds of xkbcommon handle: overloading on the pointer type picks the
// matching unref.
struct XkbFree {
    void operator()(xkb_context* p) const noexcept { xkb_context_unref(p); }
    void operator()(xkb_keymap* p) const noexcept { xkb_keymap_unref(p); }
    void operator()(xkb_state* p) const noexcept { xkb_state_unref(p); }
};

// The keyboard as xkbcommon describes it, read once per process from the main connection.
struct Keyboard {
    std::unique_ptr<xkb_context, XkbFree> context;
    std::unique_ptr<xkb_keymap, XkbFree> keymap;
    std::unique_ptr<xkb_state, XkbFree> state;

    // Returns null when the keyboard can't be read. A failure is remembered as well, so later key
    // presses don't repeat the round trips to the server; the caller then drops the key.
    static Keyboard* get(xcb_connection_t* c) {
        static std::optional<Keyboard> keyboard;
        static bool tried = false;
        if (tried) return keyboard ? &*keyboard : nullptr;
        tried = true;
        if (!xkb_x11_setup_xkb_extension(
                c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return nullptr;
        // Built in a local first, so that `keyboard` is set only when the context, keymap and
        // state all exist.
        Keyboard k;
        k.context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!k.context) return nullptr;
        const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
        if (device < 0) return nullptr;
        k.keymap.reset(xkb_x11_keymap_new_from_device(k.context.get(), c, device,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!k.keymap) return nullptr;
        k.state.reset(xkb_state_new(k.keymap.get()));
        if (!k.state) return nullptr;
        keyboard = std::move(k);
        return &*keyboard;
    }

    // Translates one key press. `mods` is the event's state field: the low eight bits are the
    // modifiers, bits 13 and 14 the keyboard group. A state of 0x2001 gives mask 0x01 (Shift) and
    // group 1.
    Key key(xcb_keycode_t code, uint16_t mods) {
        // The event carries the modifiers and group that were in force.
        const xkb_mod_mask_t mask = mods & 0xff;
        const xkb_layout_index_t group = (mods >> 13) & 0x3;
        // Overwrites the whole state, with the modifiers as held down and the group as the locked
        // layout, so nothing is carried over from the key before and no key releases need to be
        // followed.
        xkb_state_update_mask(state.get(), mask, 0, 0, 0, 0, group);
        Key key;
        // Caps Lock is left out: a key press carries only the four modifiers.
        key.flags = input::flags_of(mods) & ~input::flag_caps_lock;
        // The key code comes from level 0, the unshifted symbol, while the text below follows the
        // modifiers: Shift with the A key gives the code of "a" and the text "A". A key without a
        // layout is looked up in layout 0, and one without symbols keeps the default 0xFFFF.
        const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), code);
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(
                keymap.get(), code, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &syms) > 0)
            key.mac_code = keymap::mac_code_of(syms[0]).value_or(0xFFFF);
        char text[64] = {};
        // The result is the length the full text needs, which may exceed the buffer; at most 63
        // bytes were written before the terminator, hence the clamp.
        const int n = xkb_state_key_get_utf8(state.get(), code, text, sizeof text);
        if (n > 0) key.text.assign(text, static_cast<std::size_t>(std::min<int>(n, 63)));
        return key;
    }
};

} // namespace

// The state behind a `Window`, held by shared pointer so that an event being handled can keep it
// alive.
struct Window::Impl {
    x11::Connection* conn = nullptr;
    xcb_window_t window = XCB_NONE;
    // Set only when the window has a 32-bit visual, which needs a colormap of its own; otherwise
    // XCB_NONE, and there is nothing to free.
    xcb_colormap_t colormap = XCB_NONE;
    xcb_visualtype_t* visual = nullptr;
    bool argb = false;
    bool takes_keys = false;
    // Set by `show` and `hide` themselves, not by the server's map events.
    bool mapped = false;
    bool focused = false;
    // The size last requested or reported. It starts at 1 x 1, as the window is created, and sizes
    // both the image and the cairo surface in `paint`.
    int w = 1;
    int h = 1;
    uint64_t handler = 0;
    Handlers handlers;
    // Runs `restacked` once for every change the server reported in one go.
    std::optional<runloop::Source> restack;
    // The event type of a shape change; 0 when the server has no SHAPE.
    uint8_t shape_notify = 0;

    // Draws into an image first and copies it over in one step, so a half-drawn panel never
    // reaches the screen. Nothing happens while the window is unmapped, has no `draw` handler, or
    // when the image can't be made.
    void paint() {
        if (!mapped || !handlers.draw) return;
        auto image = make_bitmap(w, h, 1);
        if (!image) return;
        {
            // The inner scope ends the painter before its image is read as a source below.
            CairoPainter painter(image->context.get());
            handlers.draw(painter);
        }
        const Surface target(cairo_xcb_surface_create(conn->get(), window, visual, w, h));
        const Context cr(cairo_create(target.get()));
        // SOURCE replaces the window's pixels, alpha included. The default operator would blend
        // the new image over the old one, and areas that are now transparent would keep their
        // former content.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr.get(), image->surface.get(), 0, 0);
        cairo_paint(cr.get());
        // Two flushes in this order: cairo first hands its pending drawing to the connection, then
        // the connection sends it.
        cairo_surface_flush(target.get());
        conn->flush();
    }

    // Another top-level window changed in the stack: the events of the root's children all
    // begin with the root and the child. A shaped window (xeyes) takes its new shape only after
    // it has been resized, so its shape changing may cover this one too.
    bool restacks(const xcb_generic_event_t& e) const {
        // The top bit only marks events sent by another client, so it is masked off before types
        // are compared.
        const uint8_t type = e.response_type & 0x7f;
        if (shape_notify && type == shape_notify)
            return reinterpret_cast<const xcb_shape_notify_event_t&>(e).affected_window != window;
        switch (type) {
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_CIRCULATE_NOTIFY: {
            const auto& child = reinterpret_cast<const xcb_map_notify_event_t&>(e);
            // Events about this window are left out. Otherwise a `restacked` handler that restacks
            // it would be called again for its own change.
            return child.event == conn->root() && child.window != window;
        }
        default:
            return false;
        }
    }

    void on_event(const xcb_generic_event_t& e) {
        // Only signals: the handler runs later from the run loop, not in the middle of event
        // handling. This comes before the switch because shape events have a type the server
        // assigns, which has no case there.
        if (mapped && restack && handlers.restacked && restacks(e)) restack->signal();
        switch (e.response_type & 0x7f) {
        case XCB_EXPOSE: {
            const auto& ex = reinterpret_cast<const xcb_expose_event_t&>(e);
            // `count` tells how many more exposures follow. The whole window is painted each time,
            // so only the last of a series needs to act.
            if (ex.window == window && ex.count == 0) paint();
            break;
        }
        case XCB_BUTTON_PRESS: {
            const auto& b = reinterpret_cast<const xcb_button_press_event_t&>(e);
            // Only the wheel acts on the press; clicks are reported on release, where the wheel's
            // buttons are ignored.
            if (b.event != window || !handlers.wheel) break;
            // Buttons 4 to 7 are the wheel's steps: up, down, left, right.
            if (b.detail == 4) handlers.wheel(1, 0);
            if (b.detail == 5) handlers.wheel(-1, 0);
            if (b.detail == 6) handlers.wheel(0, 1);
            if (b.detail == 7) handlers.wheel(0, -1);
            break;
        }
        case XCB_BUTTON_RELEASE: {
            const auto& b = reinterpret_cast<const xcb_button_release_event_t&>(e);
            if (b.event != window) break;
            if (b.detail == 1 && handlers.click) handlers.click(b.event_x, b.event_y);
            if (b.detail == 3 && handlers.right_click) handlers.right_click(b.event_x, b.event_y);
            break;
        }
        case XCB_MOTION_NOTIFY: {
            const auto& m = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
            if (m.event == window && handlers.motion) handlers.motion(m.event_x, m.event_y);
            break;
        }
        case XCB_ENTER_NOTIFY: {
            const auto& m = reinterpret_cast<const xcb_enter_notify_event_t&>(e);
            // Entering counts as motion, since a window can appear under a pointer that doesn't
            // move and would otherwise hear nothing.
            if (m.event == window && handlers.motion) handlers.motion(m.event_x, m.event_y);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            const auto& m = reinterpret_cast<const xcb_leave_notify_event_t&>(e);
            // Grabbing and ungrabbing send crossings of their own; the pointer stayed put.
            if (m.event == window && m.mode == XCB_NOTIFY_MODE_NORMAL && handlers.leave)
                handlers.leave();
            break;
        }
        case XCB_KEY_PRESS: {
            const auto& k = reinterpret_cast<const xcb_key_press_event_t&>(e);
            if (k.event != window || !handlers.key) break;
            if (Keyboard* keyboard = Keyboard::get(conn->get()))
                handlers.key(keyboard->key(k.detail, k.state));
            break;
        }
        case XCB_FOCUS_IN: {
            const auto& f = reinterpret_cast<const xcb_focus_in_event_t&>(e);
            // The detail "pointer" means that the focus merely follows the pointer into the
            // window, not that the window was given it.
            if (f.event == window && f.detail != XCB_NOTIFY_DETAIL_POINTER) focused = true;
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            // The root's events bring other windows' changes here too, hence the window test.
            // `move_resize` records its size before asking, so the echo of a request for 300 x 40
            // matches and stays silent, while a tray then setting 24 x 24 calls `resized`.
            if (c.window != window || (c.width == w && c.height == h)) break;
            w = c.width;
            h = c.height;
            if (handlers.resized) handlers.resized(w, h);
            break;
        }
        case XCB_FOCUS_OUT: {
            const auto& f = reinterpret_cast<const xcb_focus_out_event_t&>(e);
            // A grab (a global hot key held) borrows the keyboard without taking it away.
            if (f.event != window || f.mode == XCB_NOTIFY_MODE_GRAB ||
                f.mode == XCB_NOTIFY_MODE_UNGRAB || f.detail == XCB_NOTIFY_DETAIL_INFERIOR ||
                f.detail == XCB_NOTIFY_DETAIL_POINTER)
                break;
            // Clearing the flag while reading it reports each loss once. A focus-out arriving
            // after `hide`, which has already cleared it, reports nothing.
            const bool was = std::exchange(focused, false);
            if (was && handlers.focus_out) handlers.focus_out();
            break;
        }
        default:
            break;
        }
    }
};

// Makes the window unmapped at 1 x 1, since X refuses a zero size; `move_resize` gives it its real
// place. Handlers are empty until `set_handlers`, so events arriving earlier have no effect beyond
// the recorded state.
std::expected<std::unique_ptr<Window>, std::string> Window::create(bool takes_keys, bool opaque) {
    auto main = x11::main_connection();
    if (!main) return std::unexpected(main.error());
    x11::Connection& conn = (*main)->connection();
    xcb_connection_t* c = conn.get();
    auto impl = std::make_shared<Impl>();
    impl->conn = &conn;
    impl->takes_keys = takes_keys;

    // Transparent where nothing is painted, when the server offers a 32-bit visual.
    xcb_visualtype_t* argb = opaque ? nullptr : find_visual(conn.screen(), 32, XCB_NONE);
    // These three are the fallback: the root's depth and visual, used for an opaque window or when
    // there is no 32-bit visual.
    uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visual_id = conn.screen()->root_visual;
    impl->visual = find_visual(conn.screen(), 0, conn.screen()->root_visual);
    if (argb) {
        impl->colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, impl->colormap, conn.root(),
                            argb->visual_id);
        depth = 32;
        visual_id = argb->visual_id;
        impl->visual = argb;
        impl->argb = true;
    }
    if (!impl->visual)
        return std::unexpected(std::string("the X server offers no true-colour visual"));

    impl->window = xcb_generate_id(c);
    const uint32_t events =
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_POINTER_MOTION |
        XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Values in the order of their mask bits.
    std::vector<uint32_t> values{0, 0, 1, events};
    // The bits ascend in this order and the colormap's is higher still, so its value can be
    // appended last. The border pixel and the colormap are required once the depth differs from
    // the root's: the defaults are taken from the parent, and the server would refuse the window
    // with a match error. Background 0 is fully transparent in a 32-bit visual.
    uint32_t mask =
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    if (argb) {
        mask |= XCB_CW_COLORMAP;
        values.push_back(impl->colormap);
    }
    // The checked form waits for the server, so a refusal is known here, before any handler is
    // registered.
    x11::Error error(
        xcb_request_check(c, xcb_create_window_checked(c, depth, impl->window, conn.root(), 0, 0, 1,
                                                       1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                                       visual_id, mask, values.data())));
    if (error) return std::unexpected(std::string("couldn't create a panel window"));
    const std::string name = "pallwick panel";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, impl->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, static_cast<uint32_t>(name.size()), name.data());

    std::weak_ptr<Impl> weak = impl;
    impl->handler = (*main)->add_handler([weak](const xcb_generic_event_t& e) {
        // The lock holds `Impl` for the whole call, so a handler may destroy the `Window` without
        // freeing the state under it. The weak pointer keeps the registration itself from
        // prolonging its life.
        if (const auto alive = weak.lock()) alive->on_event(e);
    });
    // The root's children tell of every window mapped, moved or raised.
    x11::select_more(conn, conn.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    if (const auto* shape = xcb_get_extension_data(c, &xcb_shape_id); shape && shape->present)
        impl->shape_notify = uint8_t(shape->first_event + XCB_SHAPE_NOTIFY);
    impl->restack = runloop::Source::add(runloop::RunLoop::current(), [weak] {
        const auto alive = weak.lock();
        // Tested again because the window may have been hidden or given other handlers between the
        // signal and this run.
        if (alive && alive->mapped && alive->handlers.restacked) alive->handlers.restacked();
    });
    conn.flush();
    return std::make_unique<Window>(std::move(impl));
}

// Event delivery and the pending signal are cut off first, then the window goes, then the colormap
// it used. The final flush sends these requests, which would otherwise wait in the output buffer.
Window::~Window() {
    if (!impl_) return;
    xcb_connection_t* c = impl_->conn->get();
    if (auto main = x11::main_connection()) (*main)->remove_handler(impl_->handler);
    if (impl_->restack) impl_->restack->invalidate();
    xcb_destroy_window(c, impl_->window);
    if (impl_->colormap != XCB_NONE) xcb_free_colormap(c, impl_->colormap);
    impl_->conn->flush();
}

// Replaces the whole set: a handler left empty here switches its event off, even if the former set
// had one.
void Window::set_handlers(Handlers handlers) {
    impl_->handlers = std::move(handlers);
}

void Window::move_resize(double x, double y, double w, double h) {
    // Global points are counted from the displays' origin, X positions from the root's corner.
    // With an origin of (1920, 0), a global x of 100 becomes 2020 in the root. An unreadable
    // origin counts as (0, 0).
    const Point origin = displays::read_origin(*impl_->conn).value_or(Point{});
    // Recorded before the request, so that `on_event` recognises the resulting configure event as
    // already known.
    impl_->w = x11::x_side(w);
    impl_->h = x11::x_side(h);
    // Values go in the order of their mask bits. The step through int32_t keeps the sign: -10 is
    // sent as 0xFFFFFFF6, which the server reads as -10 again.
    const uint32_t geometry[] = {uint32_t(int32_t(x11::x_position(x + origin.x))),
                                 uint32_t(int32_t(x11::x_position(y + origin.y))),
                                 uint32_t(impl_->w), uint32_t(impl_->h)};
    xcb_configure_window(impl_->conn->get(), impl_->window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    impl_->conn->flush();
}

// On a window already mapped this only raises it. Nothing is painted here; the Expose that follows
// mapping does that.
void Window::show() {
    xcb_connection_t* c = impl_->conn->get();
    xcb_map_window(c, impl_->window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, impl_->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Set without waiting for the server, and before the events are read, so that the first Expose
    // finds it true and paints.
    impl_->mapped = true;
    impl_->conn->flush();
}

void Window::lower() {
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(impl_->conn->get(), impl_->window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    impl_->conn->flush();
}

namespace {

// X accepts a sibling only together with a stack mode, and only if both windows share a parent.
// The request isn't checked: if `sibling` has gone meanwhile, the server rejects it and the order
// stays as it was.
void restack(x11::Connection& conn, xcb_window_t window, uint32_t sibling, uint32_t mode) {
    const uint32_t values[] = {sibling, mode};
    xcb_configure_window(conn.get(), window,
                         XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    conn.flush();
}

} // namespace

void Window::raise_above(uint32_t sibling) {
    restack(*impl_->conn, impl_->window, sibling, XCB_STACK_MODE_ABOVE);
}

void Window::lower_beneath(uint32_t sibling) {
    restack(*impl_->conn, impl_->window, sibling, XCB_STACK_MODE_BELOW);
}

namespace {

// A rectangle in root coordinates, right and bottom edges excluded. 32 bits leave room for sums of
// X's 16-bit values.
struct Area {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

bool overlap(const Area& a, const Area& b) {
    // Strict comparisons: windows that only touch don't overlap. One covering 0 to 100 and one
    // starting at 100 fail the test, as 100 < 100 is false.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Area area_of(const xcb_get_geometry_reply_t& g) {
    // X gives the position of the border's outer corner but the size without the border, so both
    // sides are added: width 100 with a border of 2 occupies 104.
    const int32_t border = 2 * g.border_width;
    return Area{g.x, g.y, g.width + border, g.height + border};
}

// Direct children, bottom to top, which is the order `overlapping` relies on. Empty when the
// window has gone or the query fails.
std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t window) {
    const x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// Whether the window's bounding shape, placed at `at`, reaches into `target`. An unshaped
// window's shape is its rectangle; a ring-shaped border covers only its ring.
bool shape_overlaps(const xcb_shape_get_rectangles_reply_t* shape, const Area& at,
                    const Area& target) {
    // Without an answer the whole rectangle counts; the caller has already found that it overlaps.
    if (!shape) return true;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape);
    const int count = xcb_shape_get_rectangles_rectangles_length(shape);
    // Shape rectangles are relative to their window, so each is moved to `at` first. For a ring 4
    // wide around a 400 x 300 window at (100, 100), a target of 50 x 50 at (200, 200) meets none
    // of the strips and isn't covered. An empty shape covers nothing.
    for (int i = 0; i < count; ++i)
        if (overlap({at.x + rects[i].x, at.y + rects[i].y, rects[i].width, rects[i].height},
                    target))
            return true;
    return false;
}

// A mapped top-level window over part of the one asked about.
struct Overlapping {
    xcb_window_t window = XCB_NONE;
    bool above = false;
    bool override_redirect = false;
    // What it says of itself, then of the client inside it when it is a frame.
    bool client = false;
    bool full_screen = false;
};

// Asked of every window at once, so that the whole stack costs a few waits.
struct Facts {
    // Cookies of requests already sent; `take_facts` collects each once.
    xcb_get_property_cookie_t state, net_state;
};

struct Atoms {
    xcb_atom_t wm_state, net_state, full_screen;
};

// Sends the two requests without waiting. Asking for many windows before taking the first answer
// lets them share a round trip.
Facts ask_facts(x11::Connection& conn, xcb_window_t w, const Atoms& atoms) {
    return {x11::ask_property(conn, w, atoms.wm_state, atoms.wm_state, 2),
            x11::ask_property(conn, w, atoms.net_state, XCB_ATOM_ATOM)};
}

// Whether the window carries WM_STATE, and whether it is in full screen.
std::pair<bool, bool> take_facts(x11::Connection& conn, const Facts& facts, const Atoms& atoms) {
    const bool client = x11::take_property(conn, facts.state) != nullptr;
    const auto states = x11::u32_values(x11::take_property(conn, facts.net_state).get());
    // A missing or unreadable state list means not in full screen.
    return {client, states && std::ranges::find(*states, atoms.full_screen) != states->end()};
}

// The viewable windows (bottom to top) whose shapes overlap `mine`, each marked above or
// below `self`. With `shape_changes`, a later change of shape of any window over `mine` is
// reported to this client.
std::vector<Overlapping> overlapping(x11::Connection& conn, xcb_window_t self, const Area& mine,
                                     bool shape_changes) {
    xcb_connection_t* c = conn.get();
    // Works in rounds: attributes and geometry of every top-level window, then shape and
    // properties of those whose rectangles overlap, then the children of likely frames. Each round
    // sends its requests before reading replies, except that frames are looked into one after
    // another.
    const auto tops = children_of(c, conn.root());
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Asked> asked;
    asked.reserve(tops.size());
    for (const xcb_window_t w : tops)
        asked.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w)});
    std::vector<Overlapping> out;
    std::vector<Area> areas;
    bool above = false;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        // Both replies are taken before anything is skipped, since an uncollected one would stay
        // queued in the connection.
        const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, asked[i].attributes, nullptr));
        const x11::Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, asked[i].geometry, nullptr));
        // The walk goes from bottom to top, so whatever comes after `self` is above it. This must
        // precede the skip below, which leaves `self` out.
        if (tops[i] == self) above = true;
        // Also drops windows that vanished since the tree was read (no reply), and input-only
        // ones, which show nothing.
        if (tops[i] == self || !attributes || !geometry ||
            attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY || !overlap(area_of(*geometry), mine))
            continue;
        out.push_back({tops[i], above, attributes->override_redirect != 0});
        areas.push_back(area_of(*geometry));
    }

    const Atoms atoms{conn.atom("WM_STATE"), conn.atom("_NET_WM_STATE"),
                      conn.atom("_NET_WM_STATE_FULLSCREEN")};
    std::vector<xcb_shape_get_rectangles_cookie_t> shapes;
    std::vector<Facts> facts;
    for (const auto& o : out) {
        // Asked for on the rectangle match, before shapes are compared: a window whose shape
        // misses `mine` today may be reshaped to cover it without moving.
        if (shape_changes) xcb_shape_select_input(c, o.window, 1);
        shapes.push_back(xcb_shape_get_rectangles(c, o.window, XCB_SHAPE_SK_BOUNDING));
        facts.push_back(ask_facts(conn, o.window, atoms));
    }
    std::vector<Overlapping> kept;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const x11::Reply<xcb_shape_get_rectangles_reply_t> shape(
            xcb_shape_get_rectangles_reply(c, shapes[i], nullptr));
        // Taken even for windows the shape test then drops, so that no reply is left behind.
        std::tie(out[i].client, out[i].full_screen) = take_facts(conn, facts[i], atoms);
        if (shape_overlaps(shape.get(), areas[i], mine)) kept.push_back(out[i]);
    }

    // A frame says nothing of itself: its client, the child carrying WM_STATE, does.
    for (auto& frame : kept) {
        // A window carrying WM_STATE is itself the client, so its children aren't asked.
        if (frame.client) continue;
        const auto children = children_of(c, frame.window);
        std::vector<Facts> inner;
        for (const xcb_window_t child : children)
            inner.push_back(ask_facts(conn, child, atoms));
        for (const auto& asked_child : inner) {
            const auto [client, full_screen] = take_facts(conn, asked_child, atoms);
            // The first child with WM_STATE decides; the loop still runs on to collect the other
            // replies.
            if (!client || frame.client) continue;
            frame.client = true;
            frame.full_screen = frame.full_screen || full_screen;
        }
    }
    return kept;
}

} // namespace

// Waits for several replies from the server. An unmapped window, or one whose geometry can't be
// read, gets the empty result, which the `keep_` methods take as "leave it where it is".
Cover Window::cover() const {
    Cover out;
    if (!impl_->mapped) return out;
    x11::Connection& conn = *impl_->conn;
    const x11::Reply<xcb_get_geometry_reply_t> mine(
        xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), impl_->window), nullptr));
    if (!mine) return out;
    for (const auto& o :
         overlapping(conn, impl_->window, area_of(*mine), impl_->shape_notify != 0)) {
        // Override-redirect alone doesn't make an overlay, since a frame may be so too; having a
        // client inside settles it.
        const bool managed = !o.override_redirect || o.client;
        // The list runs from bottom to top, so keeping the first match gives the lowest
        // full-screen window, while overwriting `managed` below ends with the highest. For the
        // stack F (full screen), this window, W, popup: `full_screen` is F, `over_full_screen`
        // true, `managed` W and `overlay` true.
        if (managed && o.full_screen && !out.full_screen) out.full_screen = o.window;
        if (managed && o.full_screen && !o.above) out.over_full_screen = true;
        if (!o.above) continue;
        if (managed)
            out.managed = o.window;
        else
            out.overlay = true;
    }
    return out;
}

// Settles after one step: once above the highest such window, the next `cover` finds none and no
// request is sent.
void Window::keep_above_windows() {
    if (const auto managed = cover().managed) raise_above(managed);
}

void Window::keep_as_bar() {
    const Cover now = cover();
    // From the stack W, F (full screen), bar, the bar goes beneath F: W, bar, F. The next call
    // finds F above as `managed`, but a full-screen window is present, so the second branch is
    // skipped; without that condition the bar would jump above F and back again on each restack.
    if (now.over_full_screen)
        lower_beneath(now.full_screen);
    else if (now.managed && !now.full_screen)
        raise_above(now.managed);
}

// Translates the window's own corner to the root, so the answer holds even inside another client's
// window, and subtracts the origin `move_resize` adds. The size is the recorded one. Empty when
// the server can't answer.
std::optional<Box> Window::placed() const {
    xcb_connection_t* c = impl_->conn->get();
    const x11::Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, impl_->window, impl_->conn->root(), 0, 0), nullptr));
    if (!at) return std::nullopt;
    const Point origin = displays::read_origin(*impl_->conn).value_or(Point{});
    return Box{double(at->dst_x - origin.x), double(at->dst_y - origin.y), double(impl_->w),
               double(impl_->h)};
}

// Both or neither: true means that pointer and keyboard are held until `ungrab`. An unmapped
// window is turned away at once, as X grants grabs only to viewable ones.
bool Window::grab() {
    if (!impl_->mapped) return false;
    xcb_connection_t* c = impl_->conn->get();
    const uint16_t pointer_events =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    // The zero after the connection is `owner_events`: events go to this window even when the
    // pointer is over another window of this process. Asynchronous modes keep events flowing
    // rather than freezing the devices.
    const x11::Reply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, impl_->window, pointer_events, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (!pointer || pointer->status != XCB_GRAB_STATUS_SUCCESS) return false;
    const x11::Reply<xcb_grab_keyboard_reply_t> keyboard(
        xcb_grab_keyboard_reply(c,
                                xcb_grab_keyboard(c, 0, impl_->window, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr));
    if (!keyboard || keyboard->status != XCB_GRAB_STATUS_SUCCESS) {
        // The pointer was already taken, so it is given back; otherwise a failed call would leave
        // other applications without clicks.
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        impl_->conn->flush();
        return false;
    }
    return true;
}

// Harmless without a grab: the server ignores a release from a client that holds none.
void Window::ungrab() {
    xcb_connection_t* c = impl_->conn->get();
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    impl_->conn->flush();
}

// Does nothing for a window created without `takes_keys` or not shown. The focus reverts to the
// parent if the window stops being viewable.
void Window::focus() {
    if (!impl_->takes_keys || !impl_->mapped) return;
    xcb_connection_t* c = impl_->conn->get();
    x11::Error error(
        xcb_request_check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, impl_->window,
                                                         XCB_CURRENT_TIME)));
    // Set once the server has accepted, without waiting for the focus-in event, so `focused` is
    // right as soon as this returns.
    if (!error) impl_->focused = true;
}

// The flags are cleared before the unmap, so events and signals still on their way neither paint
// nor call `restacked` or `focus_out`: hiding is not reported as a loss of focus. The server
// itself ends a grab whose window is no longer viewable.
void Window::hide() {
    impl_->mapped = false;
    impl_->focused = false;
    xcb_unmap_window(impl_->conn->get(), impl_->window);
    impl_->conn->flush();
}

void Window::invalidate() {
    if (!impl_->mapped) return;
    // The 1 asks for Expose events, and a width and height of 0 reach to the window's edges. The
    // area is cleared to the background first, which `repaint` avoids.
    xcb_clear_area(impl_->conn->get(), 1, impl_->window, 0, 0, 0, 0);
    impl_->conn->flush();
}

void Window::repaint() {
    impl_->paint();
}

void Window::set_name(std::string_view name) {
    xcb_change_property(impl_->conn->get(), XCB_PROP_MODE_REPLACE, impl_->window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(name.size()), name.data());
    impl_->conn->flush();
}

bool Window::mapped() const {
    return impl_->mapped;
}

bool Window::focused() const {
    return impl_->focused;
}

// The compositing manager is looked up on each call, as it may start or stop while the window
// exists; the visual is fixed at creation.
bool Window::see_through() const {
    return impl_->argb &&
           x11::screen_selection_owner(*impl_->conn, "_NET_WM_CM_S") != XCB_WINDOW_NONE;
}

uint32_t Window::id() const {
    return impl_->window;
}

} // namespace pallwick::platform::canvas
