/*
 * Feeds `parse` property bytes built by `XSettingsBytes`, then asks `dark` about the settings that
 * come back. Well-formed bytes are read in both byte orders, and truncated or inconsistent ones
 * must give no settings. Theme detection is tested only on input that parses, so a false answer
 * there comes from `dark` itself.
 */
#include "platform/x11_xsettings.hpp"
#include "tests/support/xsettings_bytes.hpp"

#include <gtest/gtest.h>

namespace pallwick::platform::xsettings {
namespace {

using testing::XSettingsBytes;

// A manager's usual property: the theme name comes after settings of the other two types.
XSettingsBytes three_settings(bool big_endian) {
    // The arguments after the byte order are the property's serial, 7, and its count of settings,
    // 3. The count is written as given, which lets other cases state a false one.
    XSettingsBytes b(big_endian, 7, 3);
    // The lengths exercise each amount of padding to four bytes: the names have 19, 10 and 13
    // characters and need 1, 2 and 3 bytes, and the 12-character value needs none.
    b.integer("Net/DoubleClickTime", 1, -400)
        .colour("Gtk/Colour", 2, 0x1111, 0x2222, 0x3333, 0xFFFF)
        .string("Net/ThemeName", 5, "Adwaita-dark");
    return b;
}

// One string setting whose length field says `length` while it holds `held`.
std::string string_claiming(uint32_t length, std::string_view held) {
    // Written field by field because the length must be able to disagree with the value: type 1
    // for a string, an unused byte, the name's length, the name, a serial, then the claimed
    // length. Four held bytes need no padding, so a claim of 5 runs one byte past the end.
    return XSettingsBytes(true, 1, 1)
        .u8(1)
        .u8(0)
        .u16(1)
        .padded("a")
        .u32(1)
        .u32(length)
        .padded(held)
        .bytes();
}

// The parameter is true for big-endian bytes.
class BothOrders : public ::testing::TestWithParam<bool> {};

TEST_P(BothOrders, ReadsEveryTypeAndFindsTheThemeAfterOthers) {
    const auto settings = parse(three_settings(GetParam()).bytes());
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, (Settings{7,
                                   {{"Net/DoubleClickTime", 1, int32_t{-400}},
                                    {"Gtk/Colour", 2, Colour{0x1111, 0x2222, 0x3333, 0xFFFF}},
                                    {"Net/ThemeName", 5, std::string("Adwaita-dark")}}}));
    EXPECT_TRUE(dark(*settings));
}

// Every byte counts: a property cut anywhere, padding included, is no settings at all, and is
// never read past its end.
TEST_P(BothOrders, EveryCutPropertyIsNone) {
    const std::string whole = three_settings(GetParam()).bytes();
    // Starts at the empty property and stops one byte short of the whole, which is the only length
    // that may parse.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(parse(std::string_view(whole).substr(0, n))) << "cut at " << n;
}

INSTANTIATE_TEST_SUITE_P(Xsettings, BothOrders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Big" : "Little"; });

TEST(Xsettings, RefusesBytesThatLie) {
    // Apart from its one lie, each entry is kept plausible. The first is a complete 12-byte header
    // with a count of zero, so only its byte order mark, 2, can be refused; its explicit size
    // keeps the zero bytes in the string.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no byte order", std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12)},
        {"count past the end",
         XSettingsBytes(false, 1, 2).string("Net/ThemeName", 1, "Adwaita").bytes()},
        {"count near 2^32", XSettingsBytes(true, 1, 0xFFFFFFFF).integer("a", 1, 1).bytes()},
        {"name longer than the rest", XSettingsBytes(false, 1, 1).u8(1).u8(0).u16(0xFFFF).bytes()},
        {"string longer than the rest", string_claiming(0xFFFFFFFF, "abcd")},
        {"string length just past the end", string_claiming(5, "abcd")},
        {"unknown type",
         XSettingsBytes(false, 1, 1).u8(3).u8(0).u16(1).padded("a").u32(1).u32(0).bytes()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse(c.bytes)) << c.what;
}

TEST(Xsettings, DarkOnlyForAThemeNameEndingInDark) {
    // The match needs the exact setting name, a string value and a lower-case "-dark" at the very
    // end; "-darker" merely contains it.
    const struct {
        XSettingsBytes bytes;
        bool dark;
    } cases[] = {
        {XSettingsBytes(false, 1, 1).string("Net/ThemeName", 1, "Adwaita-dark"), true},
        {XSettingsBytes(false, 1, 1).string("Net/ThemeName", 1, "Adwaita"), false},
        {XSettingsBytes(false, 1, 1).string("Net/ThemeName", 1, "Adwaita-Dark"), false},
        {XSettingsBytes(false, 1, 1).string("Net/ThemeName", 1, "-darker"), false},
        {XSettingsBytes(false, 1, 1).string("Net/IconThemeName", 1, "Adwaita-dark"), false},
        {XSettingsBytes(false, 1, 1).integer("Net/ThemeName", 1, 1), false},
        {XSettingsBytes(false, 1, 0), false},
    };
    for (const auto& c : cases) {
        const auto settings = parse(c.bytes.bytes());
        ASSERT_TRUE(settings);
        EXPECT_EQ(dark(*settings), c.dark) << ::testing::PrintToString(c.bytes.bytes());
    }
}

} // namespace
} // namespace pallwick::platform::xsettings
