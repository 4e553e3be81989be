/*
 * Runs tables of literal inputs through the update checks: version syntax, version order, https
 * addresses and SHA-256 digest text. The syntax checks are strict, while `newer` gives an answer
 * for malformed versions too, so its table also fixes how odd text is ranked. No state is shared
 * between the tests.
 */
#include "core/updates.hpp"

#include <gtest/gtest.h>
#include <string>

namespace updates = pallwick::updates;

// Two to four dot-separated parts pass, each of up to nine digits: 123456789.0 is accepted and
// 1234567890.1 refused. Leading zeros are allowed.
TEST(Updates, ReleaseVersions) {
    for (const auto* text : {"0.3.1", "1.2", "1.2.3.4", "01.2", "123456789.0"})
        EXPECT_TRUE(updates::is_release_version(text)) << text;
    for (const auto* text : {"1", "1.2.3.4.5", "1..2", "1.2.", "v1.2", "1.2-beta", "1.2a",
                             "1234567890.1", " 1.2", "", ".1", "1.2 "})
        EXPECT_FALSE(updates::is_release_version(text)) << '"' << text << '"';
}

TEST(Updates, NewerComparesNumberLists) {
    struct Case {
        std::string a, b;
        bool newer;
    };
    const Case cases[] = {
        {"0.3.2", "0.3.1", true},
        {"0.3.1", "0.3.1", false},
        {"0.3.10", "0.3.9", true},
        {"0.3.9", "0.3.10", false},
        {"1.0", "0.9.9", true},
        {"0.3.1.1", "0.3.1", true},
        {"0.3.1.0", "0.3.1", true},
        {"0.3.1", "0.3.1.0", false},
        {"v0.4", "0.3.1", true},
        {"vv0.4", "0.3.1", true},
        {"V1.0", "0.3.1", false}, // a capital V makes the first part 0
        {"0.3.1-rc1", "0.3.1", false},
        {"0.3.1+5", "0.3.1", false},
        {"0.4.0-beta", "0.3.1", true},
        {"0.x.5", "0.0.4", true},
        {"", "0.3.1", false},
        {"18446744073709551615.0", "0.3.1", true},
        {"18446744073709551616.0", "0.3.1", false}, // above 64 bits counts as 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(updates::newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Updates, HttpsUrls) {
    for (const auto* text : {"https://updates.example.com/update/macos.json",
                             "https://updates.example.com", "https://h:8443/a?b=c"})
        EXPECT_TRUE(updates::is_https_url(text)) << text;
    for (const auto* text : {"https://", "https:///path", "https://-host/x", "https://host/a b",
                             "https://h\xc3\xa9st/x", "HTTPS://host/x", "http://host/x",
                             "https://host/\x7f", "https://host/\t", "ftp://host"})
        EXPECT_FALSE(updates::is_https_url(text)) << text;
}

TEST(Updates, Sha256Digests) {
    // Both letter cases are present, so one string covers the whole accepted alphabet; the
    // refusals below each change only its length or one character.
    const std::string digits = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
    ASSERT_EQ(digits.size(), 64U);
    EXPECT_TRUE(updates::is_sha256(digits));
    EXPECT_FALSE(updates::is_sha256(digits.substr(1)));
    EXPECT_FALSE(updates::is_sha256(digits + "0"));
    EXPECT_FALSE(updates::is_sha256(digits + "\n"));
    EXPECT_FALSE(updates::is_sha256("g" + digits.substr(1)));
}
