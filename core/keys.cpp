/*
 * Parses hotkey text into modifier bits and a Windows virtual-key code, and turns such a pair back
 * into canonical text, labels, menu glyphs and macOS codes. Both directions read the same constant
 * tables by linear search, so the words a hotkey is written with and the words it is parsed from
 * have to agree across them. Parsing lowercases the text, cuts it at each '+', looks up the pieces
 * and only then applies the platform's rules. Conversions from macOS codes skip those rules. There
 * is no mutable state, so calls may come in any order.
 */
#include "core/keys.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace pallwick {

namespace {

// Codes may repeat in a table of these, names should not. Both "return" and "enter" parse to 13,
// while key_name(13) stops at the first row and gives "return", so the order of rows with the same
// code matters.
struct KeyName {
    uint32_t code;
    std::string_view name;
};

// The first name of each code is its canonical name.
constexpr std::array<KeyName, 41> key_names{{
    {8, "backspace"},    {9, "tab"},       {13, "return"},     {13, "enter"},
    {19, "pause"},       {27, "escape"},   {27, "esc"},        {32, "space"},
    {33, "pageup"},      {34, "pagedown"}, {35, "end"},        {36, "home"},
    {37, "left"},        {38, "up"},       {39, "right"},      {40, "down"},
    {44, "printscreen"}, {45, "insert"},   {46, "delete"},     {186, ";"},
    {186, "oem_1"},      {187, "="},       {187, "oem_plus"},  {188, ","},
    {188, "oem_comma"},  {189, "-"},       {189, "oem_minus"}, {190, "."},
    {190, "oem_period"}, {191, "/"},       {191, "oem_2"},     {192, "`"},
    {192, "oem_3"},      {219, "["},       {219, "oem_4"},     {220, "\\"},
    {220, "oem_5"},      {221, "]"},       {221, "oem_6"},     {222, "'"},
    {222, "oem_7"},
}};

// One key under both numberings. Zero is a real macOS code (the letter A), so it cannot stand for
// "no key".
struct MacPair {
    uint32_t vk;
    uint32_t mac;
};

// Counts from 1: vk_f(1) is 112 and vk_f(24) is 135. The range is not checked here, so callers
// bound `n` first.
constexpr uint32_t vk_f(uint32_t n) {
    return 111 + n;
}
// Digits 0 to 9 give 96 to 105; a larger `n` would run into other codes.
constexpr uint32_t vk_numpad(uint32_t n) {
    return 96 + n;
}

// Row order is free because neither column repeats. Keys without a row, such as pause, printscreen
// and f21 to f24, have no macOS code, so parse_for refuses them when `mac` is true. If the array
// size exceeds the rows given, the zero-filled remainder repeats the 0 of 'A' and fails the
// uniqueness check below.
constexpr std::array<MacPair, 92> mac_pairs{{
    // Letters.
    {'A', 0},
    {'S', 1},
    {'D', 2},
    {'F', 3},
    {'H', 4},
    {'G', 5},
    {'Z', 6},
    {'X', 7},
    {'C', 8},
    {'V', 9},
    {'B', 11},
    {'Q', 12},
    {'W', 13},
    {'E', 14},
    {'R', 15},
    {'Y', 16},
    {'T', 17},
    {'O', 31},
    {'U', 32},
    {'I', 34},
    {'P', 35},
    {'L', 37},
    {'J', 38},
    {'K', 40},
    {'N', 45},
    {'M', 46},
    // Digits.
    {'1', 18},
    {'2', 19},
    {'3', 20},
    {'4', 21},
    {'6', 22},
    {'5', 23},
    {'9', 25},
    {'7', 26},
    {'8', 28},
    {'0', 29},
    // Punctuation: = - ] [ ' ; \ , / . `
    {187, 24},
    {189, 27},
    {221, 30},
    {219, 33},
    {222, 39},
    {186, 41},
    {220, 42},
    {188, 43},
    {191, 44},
    {190, 47},
    {192, 50},
    // return, tab, space, backspace, escape, insert, home, pageup, delete, end, pagedown,
    // left, right, down, up.
    {13, 36},
    {9, 48},
    {32, 49},
    {8, 51},
    {27, 53},
    {45, 114},
    {36, 115},
    {33, 116},
    {46, 117},
    {35, 119},
    {34, 121},
    {37, 123},
    {39, 124},
    {40, 125},
    {38, 126},
    // Keypad.
    {vk_numpad(0), 82},
    {vk_numpad(1), 83},
    {vk_numpad(2), 84},
    {vk_numpad(3), 85},
    {vk_numpad(4), 86},
    {vk_numpad(5), 87},
    {vk_numpad(6), 88},
    {vk_numpad(7), 89},
    {vk_numpad(8), 91},
    {vk_numpad(9), 92},
    // Function keys; f21 to f24 have no macOS key.
    {vk_f(1), 122},
    {vk_f(2), 120},
    {vk_f(3), 99},
    {vk_f(4), 118},
    {vk_f(5), 96},
    {vk_f(6), 97},
    {vk_f(7), 98},
    {vk_f(8), 100},
    {vk_f(9), 101},
    {vk_f(10), 109},
    {vk_f(11), 103},
    {vk_f(12), 111},
    {vk_f(13), 105},
    {vk_f(14), 107},
    {vk_f(15), 113},
    {vk_f(16), 106},
    {vk_f(17), 64},
    {vk_f(18), 79},
    {vk_f(19), 80},
    {vk_f(20), 90},
}};

// Compares each pair of rows once, in both columns. The lookups return the first match, so a
// repeated code would let a key change on its way to macOS and back.
constexpr bool columns_unique() {
    for (std::size_t i = 0; i < mac_pairs.size(); ++i)
        for (std::size_t j = i + 1; j < mac_pairs.size(); ++j)
            if (mac_pairs[i].vk == mac_pairs[j].vk || mac_pairs[i].mac == mac_pairs[j].mac)
                return false;
    return true;
}
static_assert(columns_unique(), "the macOS table maps both ways");

// Ties one modifier bit to its spellings and macOS masks. Helpers take a pointer to one of these
// fields to choose the column they read, so one loop serves several forms.
struct Modifier {
    uint32_t bit;
    std::string_view word; // canonical word
    // Lowercased, each label must also be in `modifier_words`, or the text from label() would no
    // longer parse.
    std::string_view label;
    std::string_view glyph;
    uint32_t carbon_mask;
    uint32_t event_flag;
};

// In the order of the canonical text and the glyph label.
constexpr std::array<Modifier, 4> modifier_table{{
    {keys::ctrl, "ctrl", "Ctrl", "\u2303", 0x1000, keys::flag_control},
    {keys::alt, "alt", "Alt", "\u2325", 0x800, keys::flag_option},
    {keys::shift, "shift", "Shift", "\u21E7", 0x200, keys::flag_shift},
    // The Command key is the Super (Windows) key here.
    {keys::cmd, "cmd", "Super", "\u2318", 0x100, keys::flag_command},
}};

struct ModifierWord {
    std::string_view word;
    uint32_t bit;
};

// Words are lowercase because parse_for lowers its text before the lookup. Several words may share
// a bit: "win", "super" and "cmd" all give keys::cmd.
constexpr std::array<ModifierWord, 10> modifier_words{{
    {"alt", keys::alt},
    {"opt", keys::alt},
    {"option", keys::alt},
    {"ctrl", keys::ctrl},
    {"control", keys::ctrl},
    {"shift", keys::shift},
    {"cmd", keys::cmd},
    {"command", keys::cmd},
    {"win", keys::cmd},
    {"super", keys::cmd},
}};

struct Glyph {
    uint32_t code;
    std::string_view glyph;
};

// Keys without a row are handled by mac_glyphs(), which writes keypad digits as "Num 3" and
// uppercases the names of the rest.
constexpr std::array<Glyph, 14> key_glyphs{{
    {8, "\u232B"},
    {9, "\u21E5"},
    {13, "\u21A9"},
    {27, "\u238B"},
    {32, "Space"},
    {33, "\u21DE"},
    {34, "\u21DF"},
    {35, "\u2198"},
    {36, "\u2196"},
    {37, "\u2190"},
    {38, "\u2191"},
    {39, "\u2192"},
    {40, "\u2193"},
    {46, "\u2326"},
}};

// Names of more than one word, as labels write them; the others are their name capitalised.
constexpr std::array<KeyName, 3> key_labels{{
    {33, "PageUp"},
    {34, "PageDown"},
    {44, "PrintScreen"},
}};

std::string key_label(uint32_t code) {
    for (const auto& k : key_labels)
        if (k.code == code) return std::string(k.name);
    // key_name() gives at least one character for any code, which makes reading name[0] valid.
    // Names starting with a symbol, such as ";", pass through unchanged.
    std::string name = keys::key_name(code);
    // "vk0x5b" names a code no key name covers; it stays as it is.
    if (!name.starts_with("vk") && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

constexpr uint32_t vk_tab = 9, vk_escape = 27, vk_space = 32, vk_printscreen = 44, vk_delete = 46;

bool is_function_key(uint32_t code) {
    return code >= vk_f(1) && code <= vk_f(24);
}

// Decimal digits only (no sign), as a number no larger than `max`.
std::optional<uint32_t> small_number(std::string_view digits, uint32_t max) {
    // The empty test is needed because all_of accepts an empty range. Leading zeros pass, so "f05"
    // means the same as "f5".
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits is reported through `ec` instead of wrapping, and the limit
    // check makes the narrowing cast below exact.
    if (ec != std::errc{} || end != digits.data() + digits.size() || value > max)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Expects a trimmed, lowercase piece. Letters become their uppercase character code, so "a" gives
// 65. The single-character tests come first, which makes a lone "f" the letter; "f5" goes on to
// give 111 + 5 = 116, and "f25" fails the limit and then matches no name.
std::optional<uint32_t> key_code(std::string_view piece) {
    if (piece.size() == 1 && piece[0] >= 'a' && piece[0] <= 'z')
        return static_cast<uint32_t>(piece[0] - 'a' + 'A');
    if (piece.size() == 1 && piece[0] >= '0' && piece[0] <= '9')
        return static_cast<uint32_t>(piece[0]);
    if (piece.starts_with('f'))
        if (const auto n = small_number(piece.substr(1), 24); n && *n >= 1) return vk_f(*n);
    if (piece.starts_with("numpad"))
        if (const auto n = small_number(piece.substr(6), 9)) return vk_numpad(*n);
    for (const auto& k : key_names)
        if (k.name == piece) return k.code;
    return std::nullopt;
}

std::optional<uint32_t> modifier_bit(std::string_view piece) {
    for (const auto& m : modifier_words)
        if (m.word == piece) return m.bit;
    return std::nullopt;
}

std::unexpected<std::string> reserved(std::string_view text, std::string_view platform) {
    return std::unexpected(
        fmt::format("`{}` is reserved by {}; choose another shortcut", text, platform));
}

// Extra modifiers do not lift a reservation: alt+shift+tab is refused like alt+tab. Printscreen
// and F12 are refused with any modifiers or none, and any combination holding cmd is refused
// whatever its key.
bool reserved_by_windows(const Hotkey& h) {
    const bool alt = h.modifiers & keys::alt;
    const bool ctrl = h.modifiers & keys::ctrl;
    return (h.modifiers & keys::cmd) || h.key == vk_printscreen || h.key == vk_f(12) ||
           (alt &&
            (h.key == vk_tab || h.key == vk_escape || h.key == vk_space || h.key == vk_f(4))) ||
           (ctrl && h.key == vk_escape) || (ctrl && alt && h.key == vk_delete);
}

// `flag` picks the mask column to test, Carbon or event flags. With the Carbon column, key code 36
// and mask 0xA00 (0x800 + 0x200) give key 13 with alt and shift. Mask bits without a row, such as
// caps lock, are dropped. An unmapped key gives none, but a bare letter is returned, since
// parse_for's rules are not applied.
std::optional<Hotkey> from_mac(uint32_t key_code, uint32_t mask, uint32_t Modifier::*flag) {
    const auto vk = keys::vk_from_mac_key_code(key_code);
    if (!vk) return std::nullopt;
    Hotkey h{0, *vk};
    for (const auto& m : modifier_table)
        if (mask & m.*flag) h.modifiers |= m.bit;
    return h;
}

// The modifiers held, in the table's order and as `name` spells them, each followed by '+'.
std::string modifiers_spelled(uint32_t modifiers, std::string_view Modifier::*name) {
    std::string out;
    for (const auto& m : modifier_table)
        if (modifiers & m.bit) {
            out += m.*name;
            out += '+';
        }
    return out;
}

} // namespace

namespace keys {

// The first matching row supplies the name, so 187 gives "=" and not "oem_plus". Keypad and
// function keys are computed: 99 gives "numpad3", 116 gives "f5".
std::string key_name(uint32_t code) {
    if (code >= 'A' && code <= 'Z') return std::string(1, static_cast<char>(code - 'A' + 'a'));
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    for (const auto& k : key_names)
        if (k.code == code) return std::string(k.name);
    if (code >= vk_numpad(0) && code <= vk_numpad(9)) return fmt::format("numpad{}", code - 96);
    if (is_function_key(code)) return fmt::format("f{}", code - 111);
    return fmt::format("vk{:#x}", code);
}

// Returns an optional because 0 is a valid result; callers must test for presence, not for a
// nonzero code.
std::optional<uint32_t> mac_key_code(uint32_t vk) {
    for (const auto& p : mac_pairs)
        if (p.vk == vk) return p.mac;
    return std::nullopt;
}

std::optional<uint32_t> vk_from_mac_key_code(uint32_t mac_code) {
    for (const auto& p : mac_pairs)
        if (p.mac == mac_code) return p.vk;
    return std::nullopt;
}

// Bits without a table row are ignored. Alt and shift (1 + 4) give 0x800 | 0x200 = 0xA00.
uint32_t carbon_modifiers(uint32_t modifiers) {
    uint32_t mask = 0;
    for (const auto& m : modifier_table)
        if (modifiers & m.bit) mask |= m.carbon_mask;
    return mask;
}

} // namespace keys

std::expected<Hotkey, std::string> Hotkey::parse_for(std::string_view text, bool mac) {
    // Messages quote the text as given; text that is not UTF-8 cannot be quoted safely.
    if (!unicode::is_valid_utf8(text)) return std::unexpected("hotkey text is not valid UTF-8");
    // Owns the characters that `rest_all` and the pieces point into, so it must outlive the loop
    // and the key lookup. `text` stays untouched for the messages.
    const std::string lowered = unicode::ascii_lower(unicode::trim(text));
    const std::string_view rest_all = lowered;

    Hotkey hotkey;
    std::size_t start = 0;
    // Each '+' closes a modifier, and what follows the last one is the key. For "Ctrl + Shift + A"
    // the loop collects 2 | 4 = 6 and leaves "a", key 65. The plus character therefore cannot name
    // a key: "ctrl++" fails on the empty piece between the two signs.
    for (auto plus = rest_all.find('+'); plus != std::string_view::npos;
         plus = rest_all.find('+', start)) {
        const auto piece = unicode::trim(rest_all.substr(start, plus - start));
        const auto bit = modifier_bit(piece);
        if (!bit)
            return std::unexpected(fmt::format(
                "`{}` in `{}` is not a modifier (alt, ctrl, shift, win or cmd)", piece, text));
        // Or-ing makes order and repeats harmless: "ctrl+control+a" equals "ctrl+a".
        hotkey.modifiers |= *bit;
        start = plus + 1;
    }
    // Without any '+', `start` is still 0 and the whole text is the key. After a trailing '+' the
    // piece is empty and matches no key.
    const auto key_piece = unicode::trim(rest_all.substr(start));
    const auto code = key_code(key_piece);
    if (!code)
        return std::unexpected(fmt::format("`{}` in `{}` is not a key name", key_piece, text));
    hotkey.key = *code;

    if (hotkey.modifiers == 0 && !is_function_key(hotkey.key))
        return std::unexpected(fmt::format(
            "`{}` needs a modifier (bare function keys such as F1 are also allowed)", text));
    if (mac) {
        // Nothing on X reserves a combination for itself: one another program holds is
        // refused when it is grabbed. A key outside the table cannot be grabbed here.
        if (!keys::mac_key_code(hotkey.key))
            return std::unexpected(
                fmt::format("`{}` uses a key pallwick's keyboard map doesn't have", text));
    } else if (reserved_by_windows(hotkey)) {
        return reserved(text, "Windows");
    }
    return hotkey;
}

// Equal hotkeys give equal text, whatever order or aliases they were typed with: "shift+control+a"
// comes back as "ctrl+shift+a".
std::string Hotkey::to_string() const {
    return modifiers_spelled(modifiers, &Modifier::word) + keys::key_name(key);
}

std::string Hotkey::label() const {
    return modifiers_spelled(modifiers, &Modifier::label) + key_label(key);
}

// Modifier glyphs are joined without a separator, then the first form that fits the key is used:
// its glyph, "Num" with the digit, or its name.
std::string Hotkey::mac_glyphs() const {
    std::string out;
    for (const auto& m : modifier_table)
        if (modifiers & m.bit) out += m.glyph;
    for (const auto& g : key_glyphs)
        if (g.code == key) return out + std::string(g.glyph);
    if (key >= vk_numpad(0) && key <= vk_numpad(9)) return out + fmt::format("Num {}", key - 96);
    // Only a to z change, so "f5" becomes "F5" and "/" stays.
    for (char c : keys::key_name(key))
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

// None when the key has no macOS code; an empty modifier set is fine and gives a mask of 0.
std::optional<MacKey> Hotkey::mac_key() const {
    const auto code = keys::mac_key_code(key);
    if (!code) return std::nullopt;
    return MacKey{*code, keys::carbon_modifiers(modifiers)};
}

// Reverses mac_key(), as both use the same pair table and Carbon column.
std::optional<Hotkey> Hotkey::from_mac_key(uint32_t key_code, uint32_t carbon_modifiers) {
    return from_mac(key_code, carbon_modifiers, &Modifier::carbon_mask);
}

std::optional<Hotkey> Hotkey::from_mac_event(uint32_t key_code, uint32_t event_flags) {
    return from_mac(key_code, event_flags, &Modifier::event_flag);
}

} // namespace pallwick
