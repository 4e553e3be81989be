/*
 * Draws a coloured outline round a window as an override-redirect X window of its own, cut to a
 * ring by the SHAPE extension and transparent to clicks. The ring is worked out row by row as
 * rectangles, with equal rows merged, and becomes the bounding shape each time the outline is
 * shown. A window comes from create, is shown and hidden as often as needed, and is destroyed with
 * its owner. A separate function moves the input focus to a hidden window kept for the process.
 */
#include "platform/x11_border.hpp"

#include "platform/x11_displays.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <xcb/shape.h>

namespace pallwick::platform::border {

namespace {

// X sizes and positions are 16-bit.
constexpr int32_t x_max = 32767;

int16_t to_x(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, x_max));
}

// At least 1, because X rejects a window of zero width or height.
uint16_t to_x_size(int32_t v) {
    return static_cast<uint16_t>(std::clamp<int32_t>(v, 1, x_max));
}

// How far row `row` of a box `height` rows high is cut in at a rounded corner of `radius`.
int32_t corner_inset(int32_t row, int32_t height, int32_t radius) {
    // Measured from the nearer of top and bottom, so one formula serves both ends. The half
    // samples the circle at the middle of the row: with radius 10, row 0 has dy 9.5 and is cut in
    // by 7, row 4 has dy 5.5 and is cut in by 2.
    const int32_t from_edge = std::min(row, height - 1 - row);
    if (radius <= 0 || from_edge >= radius) return 0;
    const double dy = radius - from_edge - 0.5;
    return static_cast<int32_t>(std::lround(radius - std::sqrt(double(radius) * radius - dy * dy)));
}

// One row of the ring. Right edges are exclusive: a straight row 100 wide with a line of 2 spans 0
// to 100 with a hole from 2 to 98.
struct Spans {
    int32_t outer_left = 0, outer_right = 0;
    std::optional<std::pair<int32_t, int32_t>> hole; // the inner span left open

    friend bool operator==(const Spans&, const Spans&) = default;
};

void emit(std::vector<Rect>& out, const Spans& s, int32_t top, int32_t rows) {
    if (!s.hole) {
        out.push_back({s.outer_left, top, s.outer_right - s.outer_left, rows});
        return;
    }
    if (s.hole->first > s.outer_left)
        out.push_back({s.outer_left, top, s.hole->first - s.outer_left, rows});
    if (s.outer_right > s.hole->second)
        out.push_back({s.hole->second, top, s.outer_right - s.hole->second, rows});
}

// Climbs from a client to the root's child that holds it, since only windows with the same parent
// can be stacked against each other. Each step waits for a reply, and the depth limit bounds the
// climb.
xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    for (int depth = 0; depth < 64; ++depth) {
        xcb_generic_error_t* raw_error = nullptr;
        x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), &raw_error));
        const x11::Error gone(raw_error); // a window that closed meanwhile
        if (!tree) return XCB_NONE;
        if (tree->parent == root || tree->parent == XCB_NONE) return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

} // namespace

std::vector<Rect> ring(int32_t width, int32_t height, int32_t line, int32_t radius) {
    width = std::min(width, x_max);
    height = std::min(height, x_max);
    std::vector<Rect> out;
    if (width <= 0 || height <= 0 || line <= 0) return out;
    // Half the shorter side at most, so opposite corners can't overlap: a 100 by 20 box asked for
    // radius 30 gets 10.
    const int32_t outer_radius = std::clamp(radius, 0, std::min(width, height) / 2);
    const int32_t inner_w = width - 2 * line;
    const int32_t inner_h = height - 2 * line;
    // Less by the line, so both curves share a centre: 12 outside with a line of 3 gives 9 inside.
    // The inner max keeps the upper bound from going below zero when the line fills the box.
    const int32_t inner_radius =
        std::clamp(outer_radius - line, 0, std::max(0, std::min(inner_w, inner_h) / 2));

    std::optional<Spans> run;
    int32_t run_top = 0;
    for (int32_t row = 0; row < height; ++row) {
        const int32_t cut = corner_inset(row, height, outer_radius);
        Spans s{cut, width - cut, std::nullopt};
        const int32_t inner_row = row - line;
        // Rows within the line at top and bottom get no hole, and a line thick enough to use up
        // the box leaves it solid.
        if (inner_w > 0 && inner_h > 0 && inner_row >= 0 && inner_row < inner_h) {
            const int32_t inner_cut = corner_inset(inner_row, inner_h, inner_radius);
            s.hole = std::pair{line + inner_cut, width - line - inner_cut};
        }
        if (run && *run == s) continue;
        if (run) emit(out, *run, run_top, row - run_top);
        run = s;
        run_top = row;
    }
    if (run) emit(out, *run, run_top, height - run_top);
    return out;
}

std::expected<Window, std::string> Window::create() {
    auto main = x11::main_connection();
    if (!main) return std::unexpected(main.error());
    x11::Connection& conn = (*main)->connection();
    xcb_connection_t* c = conn.get();
    const xcb_window_t window = xcb_generate_id(c);
    // Values go in the order of their mask bits. Override redirect keeps a window manager from
    // framing or placing the window.
    const uint32_t values[] = {0, 1}; // back pixel, override redirect
    x11::Error error(xcb_request_check(
        c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, conn.root(), 0, 0, 100, 100,
                                     0, XCB_WINDOW_CLASS_INPUT_OUTPUT, conn.screen()->root_visual,
                                     XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values)));
    if (error) return std::unexpected(std::string("couldn't create the focus border window"));
    // Clicks fall through to whatever lies below.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         window, 0, 0, 0, nullptr);
    conn.flush();
    return Window(&conn, window);
}

// The source is left without a connection or window, so its destructor does nothing and the X
// window is destroyed once.
Window::Window(Window&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), window_(std::exchange(other.window_, XCB_NONE)) {}

Window::~Window() {
    if (!conn_ || window_ == XCB_NONE) return;
    xcb_destroy_window(conn_->get(), window_);
    conn_->flush();
}

void Window::show(Rect frame, uint32_t rgb, int32_t line, int32_t radius, uint32_t above) {
    xcb_connection_t* c = conn_->get();
    const uint16_t w = to_x_size(frame.w);
    const uint16_t h = to_x_size(frame.h);

    // Shaped before it is mapped, so a first showing never flashes a full rectangle over the
    // window below.
    std::vector<xcb_rectangle_t> shape;
    for (const Rect& r : ring(w, h, line, radius))
        shape.push_back(
            {to_x(r.x), to_x(r.y), static_cast<uint16_t>(r.w), static_cast<uint16_t>(r.h)});
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                         window_, 0, 0, static_cast<uint32_t>(shape.size()), shape.data());

    xcb_change_window_attributes(c, window_, XCB_CW_BACK_PIXEL, &rgb);
    // The frame is global; X wants root positions.
    const Point origin = displays::read_origin(*conn_).value_or(Point{});
    // Added as doubles, so a large frame position plus the origin can't overflow 32 bits.
    const uint32_t geometry[] = {uint32_t(int32_t(x11::x_position(double(frame.x) + origin.x))),
                                 uint32_t(int32_t(x11::x_position(double(frame.y) + origin.y))), w,
                                 h};
    xcb_configure_window(c, window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    xcb_map_window(c, window_);
    // Directly above the focused window, so whatever covers it covers the border too.
    if (const xcb_window_t sibling = top_level_of(c, conn_->root(), above); sibling != XCB_NONE) {
        // The sibling may close after it was found; waiting for the check collects that error
        // here, and the border keeps its earlier place in the stack.
        const uint32_t stacking[] = {sibling, XCB_STACK_MODE_ABOVE};
        x11::Error ignored(xcb_request_check(
            c,
            xcb_configure_window_checked(
                c, window_, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, stacking)));
    }
    // A new back pixel doesn't repaint what is already on screen; clearing does, and zero width
    // and height reach to the window's far edges.
    xcb_clear_area(c, 0, window_, 0, 0, 0, 0);
    conn_->flush();
}

void Window::hide() {
    xcb_unmap_window(conn_->get(), window_);
    conn_->flush();
}

// Gives the focus to a 1 by 1 input-only window just off the root's corner, made on the first call
// and reused. It must be mapped first, as X refuses the focus to a window that isn't viewable;
// override redirect lets the map take effect without a window manager. False means no connection
// or a refused request.
bool focus_own_window() {
    auto main = x11::main_connection();
    if (!main) return false;
    x11::Connection& conn = (*main)->connection();
    xcb_connection_t* c = conn.get();
    static xcb_window_t own = XCB_NONE;
    if (own == XCB_NONE) {
        own = xcb_generate_id(c);
        const uint32_t override_redirect = 1;
        xcb_create_window(c, 0, own, conn.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
        xcb_map_window(c, own);
    }
    x11::Error error(xcb_request_check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, own, XCB_CURRENT_TIME)));
    return !error;
}

} // namespace pallwick::platform::border
