/*
 * Answers questions about the pointer and keyboard with fresh requests on the main connection,
 * caching nothing here between calls. X root coordinates and global ones differ by the displays'
 * origin, which pointer subtracts and warp_pointer adds back. Without a connection or a reply the
 * answers fall back to none, false or 0, so a false or 0 may also mean that the server could not
 * be asked.
 */
#include "platform/x11_input.hpp"

#include "platform/x11.hpp"
#include "platform/x11_displays.hpp"
#include "platform/x11_keymap.hpp"
#include "platform/x11_wm.hpp"

#include <memory>
#include <xcb/xcb_keysyms.h>

namespace pallwick::platform::input {

namespace {

x11::Reply<xcb_query_pointer_reply_t> query_pointer() {
    auto main = x11::main_connection();
    if (!main) return nullptr;
    x11::Connection& c = (*main)->connection();
    return x11::Reply<xcb_query_pointer_reply_t>(
        xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), c.root()), nullptr));
}

} // namespace

// The pointer and the origin are asked together: a hotkey that reads the pointer waits for
// one round trip, not two.
std::optional<Point> pointer() {
    auto main = x11::main_connection();
    if (!main) return std::nullopt;
    x11::Connection& conn = (*main)->connection();
    const auto asked = xcb_query_pointer(conn.get(), conn.root());
    const auto origin = displays::take_origin(conn, displays::ask_origin(conn));
    // Taken before the origin is checked, so that the reply does not stay queued in the connection
    // when the origin is missing.
    const x11::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(conn.get(), asked, nullptr));
    if (!reply || !origin) return std::nullopt;
    return Point{reply->root_x - origin->x, reply->root_y - origin->y};
}

bool warp_pointer(Point to) {
    auto main = x11::main_connection();
    if (!main) return false;
    x11::Connection& c = (*main)->connection();
    const auto origin = displays::read_origin(c);
    if (!origin) return false;
    // The sum is made in double, where adding the origin cannot overflow an integer.
    const int16_t x = x11::x_position(double(to.x) + origin->x);
    const int16_t y = x11::x_position(double(to.y) + origin->y);
    // With no source window the move is unconditional, and with the root as destination x and y
    // are absolute. The checked request costs a round trip but tells the caller whether the server
    // refused it.
    x11::Error err(xcb_request_check(
        c.get(), xcb_warp_pointer_checked(c.get(), XCB_NONE, c.root(), 0, 0, 0, 0, x, y)));
    return !err;
}

bool left_button_down() {
    if (wm::holds_window()) return true;
    const auto reply = query_pointer();
    return reply && (reply->mask & XCB_BUTTON_MASK_1);
}

bool key_down(uint32_t mac_code) {
    const auto keysym = keymap::keysym_of(mac_code);
    auto main = x11::main_connection();
    if (!keysym || !main) return false;
    x11::Connection& c = (*main)->connection();
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(
        xcb_key_symbols_alloc(c.get()), xcb_key_symbols_free);
    if (!syms) return false;
    std::unique_ptr<xcb_keycode_t, x11::FreeDeleter> codes(
        xcb_key_symbols_get_keycode(syms.get(), *keysym));
    // The list of keycodes ends with XCB_NO_SYMBOL, so finding it first means that no key gives
    // this keysym.
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return false;
    x11::Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(c.get(), xcb_query_keymap(c.get()), nullptr));
    const uint8_t code = codes.get()[0];
    // The reply holds one bit for each keycode: keycode 38 is bit 6 of byte 4.
    return keymap && (keymap->keys[code / 8] & (1u << (code % 8)));
}

uint64_t modifier_flags() {
    const auto reply = query_pointer();
    return reply ? flags_of(reply->mask) : 0;
}

// Shift held with Mod4 gives flag_shift | flag_command. Bits with no counterpart here, such as the
// pointer buttons in the same mask, are dropped, so a query's mask can be passed whole.
uint64_t flags_of(uint16_t x_state) {
    uint64_t flags = 0;
    if (x_state & XCB_MOD_MASK_LOCK) flags |= flag_caps_lock;
    if (x_state & XCB_MOD_MASK_SHIFT) flags |= flag_shift;
    if (x_state & XCB_MOD_MASK_CONTROL) flags |= flag_control;
    if (x_state & XCB_MOD_MASK_1) flags |= flag_option;
    if (x_state & XCB_MOD_MASK_4) flags |= flag_command;
    return flags;
}

} // namespace pallwick::platform::input
