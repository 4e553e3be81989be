// Hotkeys: a modifier set and one key, identified by Windows virtual-key codes on every
// platform. Text grammar with Windows' reserved combinations, canonical text, word and
// glyph labels, and the way to and from macOS key codes and modifier masks.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pallwick {

namespace keys {

// Modifier bits of Hotkey::modifiers.
inline constexpr uint32_t alt = 1;
inline constexpr uint32_t ctrl = 2;
inline constexpr uint32_t shift = 4;
inline constexpr uint32_t cmd = 8;

// macOS's event modifier flags, as key events and the keyboard's state carry them.
inline constexpr uint64_t flag_caps_lock = 0x10000;
inline constexpr uint64_t flag_shift = 0x20000;
inline constexpr uint64_t flag_control = 0x40000;
inline constexpr uint64_t flag_option = 0x80000;
inline constexpr uint64_t flag_command = 0x100000;

// The macOS key code of Escape, which every panel handles by position.
inline constexpr uint32_t key_escape = 53;

// The Carbon modifier mask of modifier bits.
uint32_t carbon_modifiers(uint32_t modifiers);

// The canonical name of a virtual-key code ("return", "f5", "vk0x5b" for unknown codes).
std::string key_name(uint32_t code);

// macOS key code of a virtual-key code, and back; nothing outside the table.
std::optional<uint32_t> mac_key_code(uint32_t vk);
std::optional<uint32_t> vk_from_mac_key_code(uint32_t mac_code);

} // namespace keys

// What registering a hotkey on macOS needs.
struct MacKey {
    uint32_t key_code = 0;
    uint32_t carbon_modifiers = 0;
    friend bool operator==(const MacKey&, const MacKey&) = default;
};

struct Hotkey {
    uint32_t modifiers = 0; // keys::alt | keys::ctrl | keys::shift | keys::cmd
    uint32_t key = 0;       // Windows virtual-key code

    // `mac` true checks this platform's rules (the key must be in the key-code table), false the
    // Windows ones. Messages quote `text` as given.
    static std::expected<Hotkey, std::string> parse_for(std::string_view text, bool mac);
    static std::expected<Hotkey, std::string> from_str(std::string_view text) {
        return parse_for(text, true);
    }

    // Modifier words in the order ctrl, alt, shift, cmd, then the key name: "alt+shift+return".
    std::string to_string() const;
    // What a user reads, in words as the grammar has them: "Alt+Shift+Return",
    // "Ctrl+Super+PageUp", "F5"; parsing it gives the same hotkey.
    std::string label() const;
    // The menu-style form: "⌥⇧↩", "⌘Space", "⌃Num 3".
    std::string mac_glyphs() const;

    std::optional<MacKey> mac_key() const;
    static std::optional<Hotkey> from_mac_key(uint32_t key_code, uint32_t carbon_modifiers);
    static std::optional<Hotkey> from_mac_event(uint32_t key_code, uint32_t event_flags);

    friend auto operator<=>(const Hotkey&, const Hotkey&) = default;
};

} // namespace pallwick

template <> struct std::hash<pallwick::Hotkey> {
    std::size_t operator()(const pallwick::Hotkey& h) const noexcept {
        return std::hash<uint64_t>{}((uint64_t{h.modifiers} << 32) | h.key);
    }
};

template <> struct fmt::formatter<pallwick::Hotkey> : fmt::formatter<std::string_view> {
    template <class Ctx> auto format(const pallwick::Hotkey& h, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(h.to_string(), ctx);
    }
};
