/*
 * Reads loosely typed platform values into plain types, giving nothing for a value of the wrong
 * kind or range. The shortcut list drops each entry that fails such a check and keeps the rest.
 */
#include "app/services/ffi.hpp"

#include "core/unicode.hpp"
#include "platform/x11_hotkeys.hpp"
#include "platform/x11_input.hpp"

#include <cmath>
#include <limits>

namespace pallwick::mac::ffi {

namespace {

// A number's 64-bit integer value, when it lies in the unsigned 32-bit range.
std::optional<uint32_t> u32_of(const platform::cf::Dictionary& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) return std::nullopt;
    int64_t value = 0;
    if (const auto* i = std::get_if<int64_t>(&found->second)) {
        value = *i;
    } else if (const auto* d = std::get_if<double>(&found->second)) {
        // Converting a double outside the int64 range is undefined, so NaN, infinities and
        // magnitudes near 2^63 are refused first. The cast then drops the fraction: 65.9 gives 65.
        if (!std::isfinite(*d) || std::abs(*d) >= 9.2e18) return std::nullopt;
        value = static_cast<int64_t>(*d);
    } else {
        return std::nullopt;
    }
    if (value < 0 || value > int64_t{std::numeric_limits<uint32_t>::max()}) return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

std::vector<MacKey> system_shortcuts() {
    const auto entries = platform::hotkeys::symbolic_hotkeys();
    // A failed reading looks the same to the caller as having no shortcuts.
    if (!entries) return {};
    std::vector<MacKey> out;
    for (const auto& entry : *entries) {
        const auto enabled = entry.find("kHISymbolicHotKeyEnabled");
        // An empty optional also differs from true, so an entry whose flag is missing or not a
        // boolean is skipped.
        if (enabled == entry.end() || Cf::to_bool(enabled->second) != true) continue;
        const auto code = u32_of(entry, "kHISymbolicHotKeyCode");
        const auto modifiers = u32_of(entry, "kHISymbolicHotKeyModifiers");
        if (!code || !modifiers) continue;
        out.push_back(MacKey{*code, *modifiers & shortcut_modifier_mask});
    }
    return out;
}

std::optional<Point> cursor() {
    return platform::input::pointer();
}

std::optional<std::string> text_of(const platform::cf::Value* value) {
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(value);
    if (!text) return std::nullopt;
    // Cut at the first NUL, or kept whole without one. The UTF-8 check follows, so bytes behind
    // the NUL cannot reject the text.
    std::string bytes = text->substr(0, text->find('\0'));
    if (!unicode::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

std::optional<bool> Cf::to_bool(const platform::cf::Value& value) {
    // Numbers are not converted: an integer 1 gives nothing.
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    return std::nullopt;
}

} // namespace pallwick::mac::ffi
