// Global hotkeys as passive key grabs on the root window, registered with macOS key codes and
// Carbon modifier masks (Command = Mod4, Option = Mod1) and reported as press and release
// events carrying their id. Each key is grabbed with every CapsLock/NumLock combination.
#pragma once

#include "platform/cf_values.hpp"
#include "platform/x11.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pallwick::platform::hotkeys {

// Carbon modifier bits.
inline constexpr uint32_t cmd_key = 0x100;
inline constexpr uint32_t shift_key = 0x200;
inline constexpr uint32_t option_key = 0x800;
inline constexpr uint32_t control_key = 0x1000;

// The X modifiers x_modifiers can set: a key or click counts these held, whatever locks are on.
inline constexpr uint16_t x_modifier_mask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// The X modifier mask of Carbon modifier bits.
uint16_t x_modifiers(uint32_t carbon);
// The lock combinations a grab is repeated in so that CapsLock and NumLock do not defeat it:
// none, CapsLock, and NumLock alone and with CapsLock where the keyboard has it.
std::vector<uint16_t> lock_variants(x11::Connection& conn);

// Registration statuses, numbered as the Carbon Event Manager numbers them.
inline constexpr int32_t status_taken = -9878; // another client (or this one) holds the combination
inline constexpr int32_t status_no_key = -9879; // the key is not on this keyboard
inline constexpr int32_t status_failed = -9870; // the X server refused or the connection broke

struct HotkeyId {
    uint32_t signature = 0;
    uint32_t id = 0;
};

// Event kinds, numbered as the keyboard event class numbers them.
inline constexpr uint32_t kind_pressed = 5;
inline constexpr uint32_t kind_released = 6;

struct HotkeyEvent {
    HotkeyId id;
    uint32_t kind = kind_pressed;
};

// Opaque reference to one registration; the caller owns it and unregisters it.
struct HotkeyRef {
    uint64_t serial = 0;
    friend bool operator==(const HotkeyRef&, const HotkeyRef&) = default;
};

using Handler = std::function<void(const HotkeyEvent&)>;

// The grabs of one connection. A held key reports one press and one release.
class Registry {
  public:
    explicit Registry(x11::Connection& conn);

    // Where presses and releases go; replaces an earlier handler.
    void set_handler(Handler handler) { handler_ = std::move(handler); }
    std::expected<HotkeyRef, int32_t> register_key(uint32_t mac_code, uint32_t carbon_modifiers,
                                                   HotkeyId id);
    // Releases the grabs; an unknown reference is ignored.
    void unregister(HotkeyRef ref);
    // Feed every event of the connection here; key events of registered keys reach the handler.
    void handle_event(const xcb_generic_event_t& event);

  private:
    struct Grab {
        uint8_t keycode;
        uint16_t mods;
        HotkeyId id;
        bool down = false;
    };
    void ungrab(const Grab& grab);

    x11::Connection& conn_;
    Handler handler_;
    std::map<uint64_t, Grab> grabs_;
    uint64_t next_serial_ = 1;
};

// The registry of the main thread's connection, created on first use with its event feed.
std::expected<Registry*, std::string> main_registry();

// The system's symbolic hotkeys as the stand-in reports them: X has none, so the list is
// absent unless a test put one in.
std::optional<std::vector<cf::Dictionary>> symbolic_hotkeys();
void set_symbolic_hotkeys(std::optional<std::vector<cf::Dictionary>> entries);

} // namespace pallwick::platform::hotkeys
