/*
 * Checks how hotkey text becomes a modifier mask plus a key code, and how that pair turns back
 * into canonical text, labels, Mac glyphs and Mac key codes. parse_for takes the platform as a
 * flag, so the macOS and Windows rules can both be tested on one machine, while from_str takes
 * only the text. One table lists input accepted under either flag, another lists refused input
 * with its exact message. The last tests follow key codes to their macOS numbers and back, so a
 * change to a key table shows up in several places.
 */
#include "core/keys.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pallwick {
namespace {

constexpr uint32_t alt = keys::alt, ctrl = keys::ctrl, shift = keys::shift, cmd = keys::cmd;

// Pairs one spelling with the hotkey it must give and the two ways that hotkey is printed. Several
// spellings may share a canonical form, which must itself parse to the same hotkey.
struct Parsed {
    std::string text;
    Hotkey expected;
    std::string canonical;
    std::string glyphs;
};

// Accepted on both platforms.
const std::vector<Parsed> accepted{
    {"alt+x", {alt, 'X'}, "alt+x", "⌥X"},
    {"ALT+X", {alt, 'X'}, "alt+x", "⌥X"},
    {" Alt + Return ", {alt, 13}, "alt+return", "⌥↩"},
    {"alt+enter", {alt, 13}, "alt+return", "⌥↩"},
    {"Shift+Alt+Enter", {alt | shift, 13}, "alt+shift+return", "⌥⇧↩"},
    {"opt+shift+return", {alt | shift, 13}, "alt+shift+return", "⌥⇧↩"},
    {"option+control+shift+7", {alt | ctrl | shift, '7'}, "ctrl+alt+shift+7", "⌃⌥⇧7"},
    {"alt+alt+0", {alt, '0'}, "alt+0", "⌥0"},
    {"f1", {0, 112}, "f1", "F1"},
    {"F13", {0, 124}, "f13", "F13"},
    {"ctrl+f05", {ctrl, 116}, "ctrl+f5", "⌃F5"},
    {"alt+numpad5", {alt, 101}, "alt+numpad5", "⌥Num 5"},
    {"ctrl+numpad03", {ctrl, 99}, "ctrl+numpad3", "⌃Num 3"},
    {"alt+backspace", {alt, 8}, "alt+backspace", "⌥⌫"},
    {"ctrl+tab", {ctrl, 9}, "ctrl+tab", "⌃⇥"},
    {"ctrl+space", {ctrl, 32}, "ctrl+space", "⌃Space"},
    {"alt+pageup", {alt, 33}, "alt+pageup", "⌥⇞"},
    {"alt+pagedown", {alt, 34}, "alt+pagedown", "⌥⇟"},
    {"alt+end", {alt, 35}, "alt+end", "⌥↘"},
    {"alt+home", {alt, 36}, "alt+home", "⌥↖"},
    {"alt+left", {alt, 37}, "alt+left", "⌥←"},
    {"alt+up", {alt, 38}, "alt+up", "⌥↑"},
    {"alt+right", {alt, 39}, "alt+right", "⌥→"},
    {"alt+down", {alt, 40}, "alt+down", "⌥↓"},
    {"alt+insert", {alt, 45}, "alt+insert", "⌥INSERT"},
    {"alt+delete", {alt, 46}, "alt+delete", "⌥⌦"},
    {"alt+;", {alt, 186}, "alt+;", "⌥;"},
    {"alt+oem_plus", {alt, 187}, "alt+=", "⌥="},
    {"alt+oem_comma", {alt, 188}, "alt+,", "⌥,"},
    {"alt+-", {alt, 189}, "alt+-", "⌥-"},
    {"alt+oem_period", {alt, 190}, "alt+.", "⌥."},
    {"alt+/", {alt, 191}, "alt+/", "⌥/"},
    {"alt+oem_3", {alt, 192}, "alt+`", "⌥`"},
    {"alt+oem_4", {alt, 219}, "alt+[", "⌥["},
    {"alt+\\", {alt, 220}, "alt+\\", "⌥\\"},
    {"alt+oem_6", {alt, 221}, "alt+]", "⌥]"},
    {"alt+'", {alt, 222}, "alt+'", "⌥'"},
    {"\u3000ctrl\u00a0+\u2003a ", {ctrl, 'A'}, "ctrl+a", "⌃A"},
};

// Case, surrounding spaces (Unicode ones too), aliases such as enter or opt, repeated modifiers
// and leading zeros all vanish in parsing. Modifiers print in a fixed order, so
// "option+control+shift+7" becomes "ctrl+alt+shift+7". Numbered keys are offsets: F13 is 112 + 12
// = 124, and numpad5 is 96 + 5 = 101.
TEST(Hotkey, ParsesPrintsShowsAndParsesBack) {
    for (const auto& [text, expected, canonical, glyphs] : accepted) {
        SCOPED_TRACE(text);
        // The rows avoid keys and combinations that only one platform takes, so both flags must
        // give the same result.
        for (const bool mac : {true, false}) {
            const auto h = Hotkey::parse_for(text, mac);
            // Ends the test on failure, because the next line dereferences the result.
            ASSERT_TRUE(h.has_value()) << h.error();
            EXPECT_EQ(*h, expected);
            EXPECT_EQ(Hotkey::parse_for(canonical, mac), expected);
        }
        EXPECT_EQ(expected.to_string(), canonical);
        EXPECT_EQ(fmt::format("{}", expected), canonical);
        EXPECT_EQ(expected.mac_glyphs(), glyphs);
        // Labels are meant for display but must still be valid input, so "Alt+PageUp" has to parse
        // to the same hotkey as "alt+pageup".
        EXPECT_EQ(Hotkey::parse_for(expected.label(), true), expected) << expected.label();
    }
}

TEST(Hotkey, LabelsAreWords) {
    // Labels capitalise the words and call the cmd modifier Super. Code 91 has no name, so it
    // falls back to its number in hex, 0x5b.
    const std::pair<Hotkey, std::string_view> cases[] = {
        {{alt | shift, 13}, "Alt+Shift+Return"},
        {{ctrl | alt | shift | cmd, 32}, "Ctrl+Alt+Shift+Super+Space"},
        {{ctrl, 33}, "Ctrl+PageUp"},
        {{alt, 34}, "Alt+PageDown"},
        {{shift, 44}, "Shift+PrintScreen"},
        {{0, 116}, "F5"},
        {{alt, 99}, "Alt+Numpad3"},
        {{alt, 'A'}, "Alt+A"},
        {{alt, 186}, "Alt+;"},
        {{alt, 27}, "Alt+Escape"},
        {{0, 91}, "vk0x5b"},
    };
    for (const auto& [hotkey, label] : cases)
        EXPECT_EQ(hotkey.label(), label);
}

TEST(Hotkey, PlatformWordsAndKeys) {
    EXPECT_EQ(Hotkey::from_str("win+x"), (Hotkey{cmd, 'X'}));
    // win, super, command and cmd all set the same bit, so naming two of them adds nothing and the
    // text comes back with cmd alone.
    EXPECT_EQ(Hotkey::from_str("super+command+x")->to_string(), "cmd+x");
    EXPECT_EQ(Hotkey::from_str("cmd+esc")->to_string(), "cmd+escape");
    EXPECT_EQ(Hotkey::from_str("cmd+q"), (Hotkey{cmd, 'Q'}));
    // Nothing on X keeps a combination for itself.
    EXPECT_EQ(Hotkey::from_str("cmd+tab"), (Hotkey{cmd, 9}));
    // Several combinations from here on, such as alt+tab and ctrl+alt+delete, are ones parse_for
    // refuses under the Windows rules, so from_str must not apply those rules here.
    EXPECT_EQ(Hotkey::from_str("cmd+shift+space"), (Hotkey{cmd | shift, 32}));
    EXPECT_EQ(Hotkey::from_str("cmd+alt+esc"), (Hotkey{cmd | alt, 27}));
    EXPECT_EQ(Hotkey::from_str("ctrl+cmd+q"), (Hotkey{cmd | ctrl, 'Q'}));
    EXPECT_EQ(Hotkey::from_str("alt+esc"), (Hotkey{alt, 27}));
    EXPECT_EQ(Hotkey::from_str("alt+tab"), (Hotkey{alt, 9}));
    EXPECT_EQ(Hotkey::from_str("ctrl+alt+delete"), (Hotkey{ctrl | alt, 46}));
    // Pause and F24 have no Mac key code, so they are parsed with the flag off. F24 is 112 + 23 =
    // 135.
    EXPECT_EQ(Hotkey::parse_for("alt+pause", false), (Hotkey{alt, 19}));
    EXPECT_EQ(Hotkey::parse_for("f24", false), (Hotkey{0, 135}));
}

// Carries the platform flag in each row because some refusals belong to one platform: a missing
// key code to macOS, a reserved combination to Windows.
struct Refused {
    std::string text;
    bool mac;
    std::string message;
};

// The text is split at each plus; the last piece is the key and those before it must be modifiers,
// checked from the left, so "hyper+bogus" complains about hyper. Messages quote the faulty piece
// in lower case but the whole input as typed. "alt++" has an empty middle piece and fails as a
// modifier, while "alt+" has an empty key. The long f number doesn't fit in 64 bits and must be
// refused, not wrapped round to a valid key.
const std::vector<Refused> refused{
    {"x", true, "`x` needs a modifier (bare function keys such as F1 are also allowed)"},
    {"Return", false, "`Return` needs a modifier (bare function keys such as F1 are also allowed)"},
    {"numpad1", true,
     "`numpad1` needs a modifier (bare function keys such as F1 are also allowed)"},
    {"f21", true, "`f21` uses a key pallwick's keyboard map doesn't have"},
    {"alt+pause", true, "`alt+pause` uses a key pallwick's keyboard map doesn't have"},
    {"ctrl+printscreen", true,
     "`ctrl+printscreen` uses a key pallwick's keyboard map doesn't have"},
    {"f0", true, "`f0` in `f0` is not a key name"},
    {"F25", true, "`f25` in `F25` is not a key name"},
    {"alt+f99999999999999999999", true,
     "`f99999999999999999999` in `alt+f99999999999999999999` is not a key name"},
    {"alt+f+1", true, "`f` in `alt+f+1` is not a modifier (alt, ctrl, shift, win or cmd)"},
    {"alt+numpad10", true, "`numpad10` in `alt+numpad10` is not a key name"},
    {"alt+numpad", true, "`numpad` in `alt+numpad` is not a key name"},
    {"alt+Ä", true, "`Ä` in `alt+Ä` is not a key name"},
    {"alt+", true, "`` in `alt+` is not a key name"},
    {"", true, "`` in `` is not a key name"},
    {"   ", false, "`` in `   ` is not a key name"},
    {"+x", true, "`` in `+x` is not a modifier (alt, ctrl, shift, win or cmd)"},
    {"alt++", true, "`` in `alt++` is not a modifier (alt, ctrl, shift, win or cmd)"},
    {"Hyper+x", true, "`hyper` in `Hyper+x` is not a modifier (alt, ctrl, shift, win or cmd)"},
    {"hyper+bogus", true,
     "`hyper` in `hyper+bogus` is not a modifier (alt, ctrl, shift, win or cmd)"},
    {"alt+bogus+x", true,
     "`bogus` in `alt+bogus+x` is not a modifier (alt, ctrl, shift, win or cmd)"},
    {"cmd+pause", true, "`cmd+pause` uses a key pallwick's keyboard map doesn't have"},
    {"win+x", false, "`win+x` is reserved by Windows; choose another shortcut"},
    {"cmd+q", false, "`cmd+q` is reserved by Windows; choose another shortcut"},
    {"f12", false, "`f12` is reserved by Windows; choose another shortcut"},
    {"ctrl+f12", false, "`ctrl+f12` is reserved by Windows; choose another shortcut"},
    {"alt+f4", false, "`alt+f4` is reserved by Windows; choose another shortcut"},
    {"alt+tab", false, "`alt+tab` is reserved by Windows; choose another shortcut"},
    {"alt+space", false, "`alt+space` is reserved by Windows; choose another shortcut"},
    {"Alt+Escape", false, "`Alt+Escape` is reserved by Windows; choose another shortcut"},
    {"ctrl+shift+esc", false, "`ctrl+shift+esc` is reserved by Windows; choose another shortcut"},
    {"ctrl+alt+delete", false, "`ctrl+alt+delete` is reserved by Windows; choose another shortcut"},
    {"alt+printscreen", false, "`alt+printscreen` is reserved by Windows; choose another shortcut"},
    {"alt+\xff", true, "hotkey text is not valid UTF-8"},
};

TEST(Hotkey, RefusesWithTheFirstProblem) {
    for (const auto& [text, mac, message] : refused) {
        SCOPED_TRACE(text);
        const auto h = Hotkey::parse_for(text, mac);
        // If the text is accepted by mistake, the failure prints the hotkey it was read as.
        ASSERT_FALSE(h.has_value()) << h->to_string();
        EXPECT_EQ(h.error(), message);
    }
}

TEST(Hotkey, KeyNames) {
    // Numpad digits run from 96 to 105 and function keys from 112 to 135. A code with no name
    // prints as vk0x and its hex digits, over the full 32-bit range, so every code has some
    // printable form.
    const std::vector<std::pair<uint32_t, std::string>> names{
        {'A', "a"},       {'Z', "z"},
        {'5', "5"},       {13, "return"},
        {27, "escape"},   {186, ";"},
        {192, "`"},       {96, "numpad0"},
        {105, "numpad9"}, {112, "f1"},
        {135, "f24"},     {91, "vk0x5b"},
        {0, "vk0x0"},     {0xffffffff, "vk0xffffffff"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(keys::key_name(code), name) << code;
    EXPECT_EQ((Hotkey{0, 91}).to_string(), "vk0x5b");
    // A key without a glyph of its own shows its name in capitals, including the hex fallback.
    EXPECT_EQ((Hotkey{0, 91}).mac_glyphs(), "VK0X5B");
    EXPECT_EQ((Hotkey{0, 19}).mac_glyphs(), "PAUSE");
}

TEST(Hotkey, MacKeyCodesBothWays) {
    // Expected Mac key code and Carbon modifier mask for one hotkey. The mask adds cmd 0x100,
    // shift 0x200, alt 0x800 and ctrl 0x1000, so cmd+shift is 0x300 and alt+ctrl is 0x1800.
    struct Case {
        std::string text;
        uint32_t mac_code;
        uint32_t carbon;
    };
    // The A key has Mac code 0, so zero is a real key and can't stand for "no key"; that is what
    // the empty optional is for.
    const std::vector<Case> cases{
        {"cmd+shift+a", 0, 0x300},
        {"alt+ctrl+f5", 96, 0x1800},
        {"alt+return", 36, 0x800},
        {"ctrl+m", 46, 0x1000},
        {"alt+0", 29, 0x800},
        {"alt+`", 50, 0x800},
        {"alt+\\", 42, 0x800},
        {"alt+numpad8", 91, 0x800},
        {"f17", 64, 0},
        {"f20", 90, 0},
        {"alt+up", 126, 0x800},
        {"cmd+esc", 53, 0x100},
    };
    for (const auto& [text, mac_code, carbon] : cases) {
        SCOPED_TRACE(text);
        const auto h = Hotkey::from_str(text);
        ASSERT_TRUE(h.has_value()) << h.error();
        EXPECT_EQ(h->mac_key(), (MacKey{mac_code, carbon}));
        // The reverse conversion must give back the very hotkey that was parsed, modifiers
        // included.
        EXPECT_EQ(Hotkey::from_mac_key(mac_code, carbon), h);
    }
    // Pause and F24 exist as key codes but have no Mac counterpart, so the conversion yields
    // nothing rather than a wrong key.
    EXPECT_EQ((Hotkey{alt, 19}).mac_key(), std::nullopt);
    EXPECT_EQ((Hotkey{0, 135}).mac_key(), std::nullopt);
    EXPECT_EQ(Hotkey::from_mac_key(53, 0x100), (Hotkey{cmd, 27}));
    // Mac code 10 maps to no known key, and the result is empty with or without modifiers.
    EXPECT_EQ(Hotkey::from_mac_key(10, 0x100), std::nullopt);
    EXPECT_EQ(Hotkey::from_mac_key(10, 0), std::nullopt);
    // Caps lock (0x400) and other bits are ignored.
    EXPECT_EQ(Hotkey::from_mac_key(0, 0xffff), (Hotkey{alt | ctrl | shift | cmd, 'A'}));
    // Events use a different mask from the Carbon one: shift 0x20000, ctrl 0x40000, alt 0x80000
    // and cmd 0x100000. The extra 0x10000 is caps lock and must be dropped, leaving alt with
    // Return.
    EXPECT_EQ(Hotkey::from_mac_event(36, 0x80000 | 0x10000), (Hotkey{alt, 13}));
    EXPECT_EQ(Hotkey::from_mac_event(0, 0x40000 | 0x20000 | 0x100000),
              (Hotkey{ctrl | shift | cmd, 'A'}));
    EXPECT_EQ(Hotkey::from_mac_event(127, 0), std::nullopt);
}

TEST(Hotkey, EveryMacKeyCodeMapsBackToItsKey) {
    int mapped = 0;
    // Tries all 256 codes and skips those without a Mac counterpart, so a newly mapped key is
    // tested without being listed.
    for (uint32_t vk = 0; vk < 256; ++vk) {
        const auto code = keys::mac_key_code(vk);
        if (!code) continue;
        ++mapped;
        // Fails if two keys share one Mac code, since that code can lead back to only one of them.
        EXPECT_EQ(keys::vk_from_mac_key_code(*code), vk);
        // The ctrl prefix is needed because most keys are refused without a modifier. This ties
        // the two tables together: a key with a Mac code must also have a name the parser accepts.
        EXPECT_TRUE(Hotkey::parse_for("ctrl+" + keys::key_name(vk), true).has_value()) << vk;
    }
    // The exact count catches an entry that disappears, which the loop would merely skip. Adding
    // or removing a mapping means updating it.
    EXPECT_EQ(mapped, 92);
}

} // namespace
} // namespace pallwick
