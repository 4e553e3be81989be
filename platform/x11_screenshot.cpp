/*
 * Waits for a named window to paint itself and saves the root window's picture as a PNG, each on a
 * connection opened for that call. wait_until_drawn alternates between looking and sleeping:
 * named_window finds the window, drawn reads its pixels, and next_event blocks until the server
 * reports something or the deadline passes. Events serve only as a signal to look again, so their
 * contents are not examined. save_png takes a single image of the root and copies it into a cairo
 * surface, which writes the file.
 */
#include "platform/x11_screenshot.hpp"

#include "platform/x11.hpp"

#include <algorithm>
#include <cairo.h>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <poll.h>
#include <xcb/damage.h>

namespace pallwick::platform::screenshot {

namespace {

// Lets a unique_ptr own the surface, so that each early return after its creation releases it.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};

using Clock = std::chrono::steady_clock;

// The viewable child of the root with that WM_NAME; none when there is none.
xcb_window_t named_window(x11::Connection& conn, std::string_view name) {
    xcb_connection_t* c = conn.get();
    const x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, conn.root()), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // The name is compared first, so attributes are asked only for windows that match.
        // QueryTree lists children from the bottom up, so of several viewable matches the lowest
        // is taken.
        if (x11::property_bytes(conn, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != name)
            continue;
        const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return children[i];
    }
    return XCB_WINDOW_NONE;
}

// Whether the window shows more than one colour.
bool drawn(x11::Connection& conn, xcb_window_t window) {
    xcb_connection_t* c = conn.get();
    const x11::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry) return false;
    // GetImage fails for a window that is no longer viewable or lies partly off the screen; the
    // missing reply then counts as not drawn yet.
    const x11::Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          geometry->width, geometry->height, ~uint32_t{0}),
                            nullptr));
    // The pixels below are read as 32-bit words, a layout not to be expected at smaller depths.
    if (!image || image->depth < 24) return false;
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4;
    const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    // Comparing with the first pixel is enough to find a second colour. An empty image gives false
    // without pixels[0] being read.
    return std::any_of(pixels, pixels + length, [&](uint32_t p) { return p != pixels[0]; });
}

// Waits for the next event, at most until `deadline`; false once it has passed or the
// connection broke.
bool next_event(x11::Connection& conn, Clock::time_point deadline) {
    for (;;) {
        // The event is freed at once, since the caller needs to know only that one came. Queued
        // events are taken before the connection and the deadline are checked.
        if (x11::Reply<xcb_generic_event_t> event(xcb_poll_for_event(conn.get())); event)
            return true;
        if (conn.broken()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so with 0.6 ms left the count is 0 and the wait ends. This
        // also keeps a negative timeout, which would block without limit, away from poll.
        if (left.count() <= 0) return false;
        // What poll returns does not matter: after data, a timeout or an interruption the loop
        // checks everything again.
        pollfd ready{conn.fd(), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()));
    }
}

} // namespace

std::expected<bool, std::string> wait_until_drawn(std::string_view name,
                                                  std::chrono::milliseconds limit) {
    auto conn = x11::Connection::open();
    if (!conn) return std::unexpected(conn.error());
    xcb_connection_t* c = conn->get();
    // Selected before the first look, so that a window mapped between that look and the wait still
    // leaves an event to wake on.
    if (!x11::select_more(*conn, conn->root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY))
        return std::unexpected(std::string("the X server gave no root window"));
    // Asking the version is what lets a client use the extension.
    const x11::Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (!version) return std::unexpected(std::string("the X server has no Damage extension"));
    // One id serves whichever window is being watched, so the old damage object is destroyed
    // before the id is used for another window.
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    xcb_window_t watched = XCB_WINDOW_NONE;
    const auto deadline = Clock::now() + limit;
    bool seen = false;
    // The body runs before the deadline is tested, so even a limit of zero gets one look.
    do {
        const xcb_window_t window = named_window(*conn, name);
        if (window != watched && window != XCB_WINDOW_NONE) {
            if (watched != XCB_WINDOW_NONE) xcb_damage_destroy(c, damage);
            xcb_damage_create(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            watched = window;
        }
        // At the non-empty level the server reports only when damage goes from empty to non-empty.
        // Emptying it before the pixels are read means that drawing done after this point raises a
        // new event, even if the look below misses it; without this the first report would be the
        // last.
        if (watched != XCB_WINDOW_NONE) xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        // next_event sleeps on the socket without flushing, so requests still buffered here would
        // not reach the server before the wait.
        conn->flush();
        seen = window != XCB_WINDOW_NONE && drawn(*conn, window);
    } while (!seen && next_event(*conn, deadline));
    return seen;
}

std::expected<void, std::string> save_png(const std::filesystem::path& path) {
    auto conn = x11::Connection::open();
    if (!conn) return std::unexpected(conn.error());
    xcb_connection_t* c = conn->get();
    const xcb_screen_t* screen = conn->screen();
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;

    x11::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~uint32_t{0}),
        nullptr));
    if (!image) return std::unexpected(std::string("the X server gave no picture of the screen"));

    // Depth 24 and 32 come as 32 bits a pixel, which is cairo's own layout.
    const auto bytes = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
    // The rows of the reply are taken to have this stride too: at 32 bits a pixel, a width of 1366
    // gives 5464 bytes.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    // The length check keeps the copy below inside the reply: a 1920 by 1080 screen needs 7680 *
    // 1080 = 8294400 bytes.
    if (image->depth < 24 || bytes < static_cast<std::size_t>(stride) * height)
        return std::unexpected(fmt::format("can't save a screen of depth {}", image->depth));

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    // cairo reports failure through a surface in an error state rather than a null pointer, so the
    // status has to be checked before the pixel data is used.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
    // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or
    // it may work from stale contents.
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int target_stride = cairo_image_surface_get_stride(surface.get());
    const uint8_t* source = xcb_get_image_data(image.get());
    // Copied row by row because the surface's stride is its own and need not equal the source's.
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels + static_cast<std::ptrdiff_t>(row) * target_stride,
                    source + static_cast<std::ptrdiff_t>(row) * stride,
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(surface.get());

    const cairo_status_t written = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (written != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            fmt::format("couldn't write {}: {}", path.string(), cairo_status_to_string(written)));
    return {};
}

} // namespace pallwick::platform::screenshot
