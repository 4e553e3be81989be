#include "platform/x11_apps.hpp"
#include "platform/x11_text.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using pallwick::platform::x11::decode_text;
using pallwick::platform::x11::TextEncoding;

TEST(TextProperties, DecodeByDeclaredEncoding) {
    struct Case {
        TextEncoding encoding;
        std::string bytes;
        std::optional<std::string> text;
    };
    // Latin-1 bytes from 0x80 up grow to two UTF-8 bytes, so 0xE9 becomes C3 A9. An empty property
    // is still text, distinct from no text.
    const Case cases[] = {
        {TextEncoding::latin1, "caf\xe9 \xff", "caf\xc3\xa9 \xc3\xbf"},
        {TextEncoding::latin1, "plain", "plain"},
        {TextEncoding::utf8, "caf\xc3\xa9", "caf\xc3\xa9"},
        {TextEncoding::utf8, "caf\xe9", std::nullopt},             // not UTF-8 after all: none
        {TextEncoding::utf8, "\xed\xa0\x80", std::nullopt},        // a surrogate
        {TextEncoding::latin1, std::string("one\0two", 7), "one"}, // a list: its first item
        {TextEncoding::utf8, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.encoding, c.bytes), c.text) << c.bytes;
}

TEST(TextProperties, EncodingsByTypeName) {
    EXPECT_EQ(pallwick::platform::x11::text_encoding("STRING"), TextEncoding::latin1);
    EXPECT_EQ(pallwick::platform::x11::text_encoding("UTF8_STRING"), TextEncoding::utf8);
    EXPECT_EQ(pallwick::platform::x11::text_encoding("COMPOUND_TEXT"), TextEncoding::compound);
    EXPECT_EQ(pallwick::platform::x11::text_encoding("ATOM"), std::nullopt);
}

TEST(PidlessApplications, OneIdPerClientAboveEveryProcessId) {
    using pallwick::platform::apps::is_pidless;
    using pallwick::platform::apps::pidless_id;
    // The mask covers the low 21 bits, which number windows within a client; the bits above it
    // tell clients apart. 0x00200001 and 0x002ABCDE both leave 0x00200000, while 0x00400001 leaves
    // 0x00400000.
    constexpr uint32_t mask = 0x1FFFFF; // what X servers hand every client
    const int32_t first = pidless_id(0x00200001, mask);
    EXPECT_EQ(first, pidless_id(0x002ABCDE, mask)) << "windows of one client";
    EXPECT_NE(first, pidless_id(0x00400001, mask)) << "another client";
    for (const uint32_t window : {0x00000001u, 0x00200001u, 0x1FE00001u, 0xFFFFFFFFu}) {
        const int32_t id = pidless_id(window, mask);
        EXPECT_GT(id, 4194304) << "above Linux's largest process id";
        EXPECT_TRUE(is_pidless(id));
    }
    EXPECT_FALSE(is_pidless(4194304));
}

} // namespace
