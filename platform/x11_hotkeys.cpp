/*
 * Registers key combinations as X key grabs and turns the key events they bring into single press
 * and release reports. register_key translates the key and modifiers and grabs the combination
 * once per lock state; handle_event then matches incoming events against the stored grabs and
 * calls the handler. The grab table links the two: its entries also remember whether a key is
 * down, which filters out auto-repeat. main_registry creates the shared Registry and subscribes it
 * to the connection's events. The symbolic hotkey list is separate state that is simply stored and
 * handed back.
 */
#include "platform/x11_hotkeys.hpp"

#include "platform/x11_keymap.hpp"

#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <memory>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace pallwick::platform::hotkeys {

namespace {

struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t* s) const noexcept { xcb_key_symbols_free(s); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree>;

std::optional<uint8_t> keycode_of(xcb_key_symbols_t* syms, uint32_t keysym) {
    // xcb allocates this list and ends it with XCB_NO_SYMBOL. A keysym can sit on several keys;
    // only the first keycode is used.
    std::unique_ptr<xcb_keycode_t, x11::FreeDeleter> codes(
        xcb_key_symbols_get_keycode(syms, keysym));
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return std::nullopt;
    return codes.get()[0];
}

// Without it a held key repeats as release-press pairs instead of repeated presses.
void detectable_auto_repeat(x11::Connection& conn) {
    xcb_connection_t* c = conn.get();
    // The server accepts other XKB requests only after this one, so it must come first. Without
    // XKB the function gives up quietly and keys still register.
    x11::Reply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    if (!use || !use->supported) return;
    x11::Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
}

std::optional<std::vector<cf::Dictionary>>& injected_symbolic() {
    static std::optional<std::vector<cf::Dictionary>> entries;
    return entries;
}

} // namespace

// Each known bit is mapped separately and unknown bits are dropped. Command with Shift, 0x300,
// becomes Mod4 | Shift, 0x41.
uint16_t x_modifiers(uint32_t carbon) {
    uint16_t mods = 0;
    if (carbon & cmd_key) mods |= XCB_MOD_MASK_4;
    if (carbon & shift_key) mods |= XCB_MOD_MASK_SHIFT;
    if (carbon & option_key) mods |= XCB_MOD_MASK_1;
    if (carbon & control_key) mods |= XCB_MOD_MASK_CONTROL;
    return mods;
}

// The modifier that NumLock sets varies by keyboard mapping; CapsLock is always Lock.
std::vector<uint16_t> lock_variants(x11::Connection& conn) {
    uint16_t num_lock = 0;
    KeySymbols syms(xcb_key_symbols_alloc(conn.get()));
    const auto num_code = syms ? keycode_of(syms.get(), XK_Num_Lock) : std::nullopt;
    x11::Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(conn.get(), xcb_get_modifier_mapping(conn.get()), nullptr));
    if (num_code && map) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int per_mod = map->keycodes_per_modifier;
        // The mapping is a table of eight rows, one per modifier, in the order of the mask bits.
        // NumLock's keycode found in row 4 gives 1 << 4, which is Mod2.
        for (int mod = 0; mod < 8 && !num_lock; ++mod)
            for (int i = 0; i < per_mod; ++i)
                if (codes[mod * per_mod + i] == *num_code)
                    num_lock = static_cast<uint16_t>(1u << mod);
    }
    std::vector<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    // If NumLock shares the CapsLock modifier, the first two variants already cover it, and adding
    // it again would repeat the same grabs.
    if (num_lock && num_lock != XCB_MOD_MASK_LOCK) {
        variants.push_back(num_lock);
        variants.push_back(static_cast<uint16_t>(num_lock | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

Registry::Registry(x11::Connection& conn) : conn_(conn) {
    detectable_auto_repeat(conn_);
}

std::expected<HotkeyRef, int32_t> Registry::register_key(uint32_t mac_code,
                                                         uint32_t carbon_modifiers, HotkeyId id) {
    const auto keysym = keymap::keysym_of(mac_code);
    if (!keysym) return std::unexpected(status_no_key);
    KeySymbols syms(xcb_key_symbols_alloc(conn_.get()));
    if (!syms) return std::unexpected(status_failed);
    const auto keycode = keycode_of(syms.get(), *keysym);
    if (!keycode) return std::unexpected(status_no_key);

    const uint16_t mods = x_modifiers(carbon_modifiers);
    // The server does not refuse a client that grabs its own combination again, so a duplicate
    // within this registry has to be caught here.
    if (std::ranges::any_of(grabs_, [&](const auto& g) {
            return g.second.keycode == *keycode && g.second.mods == mods;
        }))
        return std::unexpected(status_taken);

    const auto variants = lock_variants(conn_);
    // All grabs are sent before the first check, so the variants share one wait instead of taking
    // a round trip each.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t lock : variants)
        cookies.push_back(xcb_grab_key_checked(conn_.get(), 1, conn_.root(),
                                               static_cast<uint16_t>(mods | lock), *keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int32_t status = 0;
    for (auto cookie : cookies) {
        x11::Error err(xcb_request_check(conn_.get(), cookie));
        // The first error decides the status, but the loop goes on so that every cookie is
        // checked.
        if (err && status == 0)
            status = err->error_code == x11::bad_access ? status_taken : status_failed;
    }
    const Grab grab{*keycode, mods, id};
    // A lost connection makes the checks return no error, so it has to be asked about separately
    // or the grab would look granted.
    if (status == 0 && conn_.broken()) status = status_failed;
    if (status != 0) {
        // Some variants may have been granted before one was refused.
        ungrab(grab);
        return std::unexpected(status);
    }
    // Serials start at 1 and are not reused, so a default HotkeyRef, or one already unregistered,
    // matches nothing.
    const uint64_t serial = next_serial_++;
    grabs_.emplace(serial, grab);
    return HotkeyRef{serial};
}

void Registry::ungrab(const Grab& grab) {
    // Runs through the same lock states as the grab, since each was granted as a grab of its own.
    for (uint16_t lock : lock_variants(conn_))
        xcb_ungrab_key(conn_.get(), grab.keycode, conn_.root(),
                       static_cast<uint16_t>(grab.mods | lock));
    conn_.flush();
}

void Registry::unregister(HotkeyRef ref) {
    const auto found = grabs_.find(ref.serial);
    if (found == grabs_.end()) return;
    ungrab(found->second);
    grabs_.erase(found);
}

void Registry::handle_event(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
    const bool press = type == XCB_KEY_PRESS;
    // Drops CapsLock, NumLock and mouse button bits. With NumLock on Mod2, a state of 0x51 becomes
    // 0x41 and matches a grab of Mod4 with Shift.
    const uint16_t mods = key.state & x_modifier_mask;
    for (auto& [serial, grab] : grabs_) {
        if (grab.keycode != key.detail) continue;
        // A release counts whatever modifiers are still held; a repeated press is no new press.
        if (press ? (grab.mods != mods || grab.down) : !grab.down) continue;
        // Set before the handler runs. A later repeat finds it true and is skipped; the release
        // finds it true, reports once and clears it.
        grab.down = press;
        if (handler_) handler_(HotkeyEvent{grab.id, press ? kind_pressed : kind_released});
        // Leaving right after the call means the map is not walked further, so the handler may
        // unregister a key.
        return;
    }
}

std::expected<Registry*, std::string> main_registry() {
    static std::unique_ptr<Registry> registry;
    // The event handler is added only along with the registry, so later calls cannot subscribe
    // twice and report keys double. A failed connection is not remembered, and the next call tries
    // again.
    if (registry) return registry.get();
    auto main = x11::main_connection();
    if (!main) return std::unexpected(main.error());
    registry = std::make_unique<Registry>((*main)->connection());
    // The handler keeps a plain pointer, which holds because the static owner is never reset.
    Registry* r = registry.get();
    (*main)->add_handler([r](const xcb_generic_event_t& e) { r->handle_event(e); });
    return r;
}

std::optional<std::vector<cf::Dictionary>> symbolic_hotkeys() {
    return injected_symbolic();
}

void set_symbolic_hotkeys(std::optional<std::vector<cf::Dictionary>> entries) {
    injected_symbolic() = std::move(entries);
}

} // namespace pallwick::platform::hotkeys
