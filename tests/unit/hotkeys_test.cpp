/*
 * Checks the path of a hotkey on X11: key codes translated to keysyms and back, the system's own
 * shortcuts read from dictionaries, and events passed on to a sink. The symbolic hotkey list, the
 * sink and DISPLAY belong to the whole process, so each test sets up what it relies on.
 * Registration is tested only in its failing form, without a display.
 */
#include "app/services/ffi.hpp"
#include "app/services/hotkeys.hpp"
#include "platform/x11_keymap.hpp"

#include <X11/keysym.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

namespace keymap = pallwick::platform::keymap;
namespace ffi = pallwick::mac::ffi;
namespace hotkeys = pallwick::mac::hotkeys;
using pallwick::Hotkey;
using pallwick::MacKey;
using pallwick::platform::cf::Dictionary;
using pallwick::platform::cf::Value;

// Goes through all 256 virtual key codes and skips those with no macOS key. The round trip must
// end at the same code, so two keys can't share a keysym. The count at the end keeps the test from
// passing on an empty table.
TEST(KeyTable, EveryMacKeyOfTheHotkeyGrammarHasAKeysymAndComesBack) {
    int mapped = 0;
    for (uint32_t vk = 0; vk < 256; ++vk) {
        const auto mac = pallwick::keys::mac_key_code(vk);
        if (!mac) continue;
        ++mapped;
        const auto keysym = keymap::keysym_of(*mac);
        ASSERT_TRUE(keysym) << "no keysym for macOS key code " << *mac << " (vk " << vk << ")";
        EXPECT_EQ(keymap::mac_code_of(*keysym), mac) << "keysym " << *keysym;
    }
    EXPECT_GT(mapped, 60);
}

TEST(KeyTable, MapsByPositionBothWays) {
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0x00, XK_a},        {0x0B, XK_b},         {0x12, XK_1},      {0x1D, XK_0},
        {0x24, XK_Return},   {0x30, XK_Tab},       {0x31, XK_space},  {0x33, XK_BackSpace},
        {0x35, XK_Escape},   {0x75, XK_Delete},    {0x72, XK_Insert}, {0x7A, XK_F1},
        {0x6F, XK_F12},      {0x7B, XK_Left},      {0x7E, XK_Up},     {0x52, XK_KP_0},
        {0x4C, XK_KP_Enter}, {0x2A, XK_backslash}, {0x32, XK_grave},  {0x37, XK_Super_L},
    };
    for (const auto& [mac, keysym] : rows) {
        EXPECT_EQ(keymap::keysym_of(mac), keysym) << mac;
        EXPECT_EQ(keymap::mac_code_of(keysym), mac) << keysym;
    }
    // The way back can't restore the case: 0x0C stands for the key, whichever letter case the
    // keysym had.
    EXPECT_EQ(keymap::mac_code_of(XK_Q), 0x0Cu) << "upper case counts as lower case";
    EXPECT_EQ(keymap::keysym_of(0x3F), std::nullopt) << "the Fn key has no keysym";
    EXPECT_EQ(keymap::keysym_of(0x1000), std::nullopt);
    EXPECT_EQ(keymap::mac_code_of(XK_Hyper_L), std::nullopt);
}

TEST(SystemShortcuts, ListsOnlyEnabledEntriesWithNumbersInRangeAndKeepsFourModifiers) {
    using D = Dictionary;
    const char* on = "kHISymbolicHotKeyEnabled";
    const char* code = "kHISymbolicHotKeyCode";
    const char* mods = "kHISymbolicHotKeyModifiers";
    // Entries that don't qualify are left out one by one and the others keep their order. Numbers
    // may be integers or doubles, so 36.0 counts, but must fit 32 bits: 1 << 32 is one more than
    // the largest, 4294967295. Modifiers are cut to the bits of 0x1B00, which leaves 0x900 of
    // 0x800000 | 0x400 | 0x900.
    pallwick::platform::hotkeys::set_symbolic_hotkeys(std::vector<D>{
        D{{on, true}, {code, int64_t{49}}, {mods, int64_t{0x1000}}},            // listed
        D{{on, false}, {code, int64_t{49}}, {mods, int64_t{0x100}}},            // switched off
        D{{on, int64_t{1}}, {code, int64_t{49}}, {mods, int64_t{0x100}}},       // not a boolean
        D{{code, int64_t{49}}, {mods, int64_t{0x100}}},                         // no flag
        D{{on, true}, {code, int64_t{-1}}, {mods, int64_t{0}}},                 // negative code
        D{{on, true}, {code, int64_t{1} << 32}, {mods, int64_t{0}}},            // too large
        D{{on, true}, {code, std::string("49")}, {mods, int64_t{0}}},           // not a number
        D{{on, true}, {code, 36.0}, {mods, int64_t{0x800000 | 0x400 | 0x900}}}, // caps, fn gone
        D{{on, true}, {code, int64_t{4294967295}}, {mods, int64_t{0x1B00}}},    // upper limit
    });
    EXPECT_EQ(ffi::system_shortcuts(),
              (std::vector<MacKey>{{49, 0x1000}, {36, 0x900}, {4294967295u, 0x1B00}}));
    // Stands for a failed read, and also clears the list for whatever runs next.
    pallwick::platform::hotkeys::set_symbolic_hotkeys(std::nullopt);
    EXPECT_TRUE(ffi::system_shortcuts().empty()) << "a failed read gives an empty list";
}

TEST(Cf, TextOfAndToBool) {
    const Value text = std::string("AXWindowMoved");
    // The explicit length keeps the NUL and what follows it in the value; text_of then stops at
    // the NUL and gives "abc".
    const Value with_nul = std::string("abc\0def", 7);
    // 0xC3 opens a two-byte UTF-8 character whose second byte is absent, so the whole text is
    // refused rather than shortened.
    const Value bad_utf8 = std::string("caf\xc3");
    const Value flag = true;
    const Value number = int64_t{1};
    EXPECT_EQ(ffi::text_of(nullptr), std::nullopt);
    EXPECT_EQ(ffi::text_of(&text), "AXWindowMoved");
    EXPECT_EQ(ffi::text_of(&with_nul), "abc");
    EXPECT_EQ(ffi::text_of(&bad_utf8), std::nullopt);
    EXPECT_EQ(ffi::text_of(&flag), std::nullopt);
    EXPECT_EQ(ffi::Cf::to_bool(flag), true);
    EXPECT_EQ(ffi::Cf::to_bool(Value{false}), false);
    // A number isn't taken for a boolean, even 1, which agrees with the shortcut entry above whose
    // enabled flag is a number.
    EXPECT_EQ(ffi::Cf::to_bool(number), std::nullopt);
    EXPECT_EQ(ffi::Cf::to_bool(text), std::nullopt);
}

// The sink is a plain function with no object to write to, so its calls are collected here; a test
// must empty the list first.
std::vector<std::pair<uint32_t, bool>> delivered;
void record(uint32_t id, bool released) {
    delivered.emplace_back(id, released);
}

TEST(HotkeyHandler, DeliversPressesAndReleasesOfItsOwnSignatureOnly) {
    namespace ph = pallwick::platform::hotkeys;
    delivered.clear();
    hotkeys::set_hotkey_sink(record);
    hotkeys::hotkey_handler({{hotkeys::signature, 7}, ph::kind_pressed});
    hotkeys::hotkey_handler({{0x6f746872 /* another program's */, 7}, ph::kind_pressed});
    hotkeys::hotkey_handler({{hotkeys::signature, 7}, ph::kind_released});
    // With no sink set, the press of id 8 is dropped without a crash and must not show up in
    // delivered.
    hotkeys::set_hotkey_sink(nullptr);
    hotkeys::hotkey_handler({{hotkeys::signature, 8}, ph::kind_pressed});
    EXPECT_EQ(delivered, (std::vector<std::pair<uint32_t, bool>>{{7, false}, {7, true}}));
}

// Without a display the handler cannot be installed; the next registration tries again.
TEST(RegisterHotkey, WithoutADisplayFailsToListenEveryTime) {
    unsetenv("DISPLAY");
    const auto key = Hotkey::from_str("alt+h");
    ASSERT_TRUE(key) << key.error();
    std::vector<hotkeys::HotkeyRef> refs;
    // The second attempt must fail with the same message: a first failure that was remembered as
    // "installed" would make it succeed or fail differently. No reference may be stored by a
    // failed call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = hotkeys::register_hotkey(refs, 1, *key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "couldn't listen for hotkeys (error -9870)");
    }
    EXPECT_TRUE(refs.empty());
}

} // namespace
