/*
 * Pins down the text helpers: trimming and splitting, case mapping, UTF-8 validation, word
 * extraction, in-order matching and ASCII-only comparison. The tests are mostly tables of input
 * and expected output, run in a loop. A rule shared by several of them is that malformed bytes
 * neither fail nor get replaced: case mapping copies them through, and splitting on white space
 * keeps them inside words.
 */
#include "core/unicode.hpp"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace pallwick {
namespace {

// Every White_Space character, as UTF-8.
const std::vector<std::string> white_space{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// Look-alikes that are not white space, and neighbours of the byte patterns.
const std::vector<std::string> not_white_space{
    "\u200b", "\u180e", "\ufeff", "\u00a1", "\u2010", "\u205e", "\u3001", "\u1681", "x", "\x08",
};

TEST(Unicode, TrimsAndSplitsOnWhiteSpaceOnly) {
    for (const auto& ws : white_space) {
        SCOPED_TRACE(ws);
        EXPECT_EQ(unicode::trim(ws + ws + "a" + ws + "b" + ws), "a" + ws + "b");
        // A run of white space counts as one separator, and leading white space yields no empty
        // word. The results are views into a temporary string, which lives until the end of this
        // comparison, so they must not be stored for later.
        EXPECT_EQ(unicode::split_white_space(ws + "a" + ws + ws + "b"),
                  (std::vector<std::string_view>{"a", "b"}));
        EXPECT_EQ(unicode::trim(ws + ws), "");
    }
    for (const auto& other : not_white_space) {
        SCOPED_TRACE(other);
        // The outer characters are not white space, so they shield the blanks next to the a and
        // nothing is trimmed.
        EXPECT_EQ(unicode::trim(other + " a " + other), other + " a " + other);
        EXPECT_EQ(unicode::split_white_space("a" + other + "b").size(), 1u);
    }
    EXPECT_EQ(unicode::trim("\xff \xc2"), "\xff \xc2");
    // E2 80 is the start of a three-byte character such as U+2000 (E2 80 80). Cut short, it must
    // stay a word and must not swallow the blank after it.
    EXPECT_EQ(unicode::split_white_space("\xe2\x80 \xe2"),
              (std::vector<std::string_view>{"\xe2\x80", "\xe2"}));
    EXPECT_TRUE(unicode::split_white_space("").empty());
}

TEST(Unicode, WhiteSpaceProperty) {
    // U+2000 and U+200A are the two ends of a run of spaces, and U+200B in the next list lies just
    // past it. The cast is there because char32_t cannot be streamed to an ordinary ostream.
    for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00a0', U'\u2000', U'\u200a', U'\u3000'})
        EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<uint32_t>(c);
    for (char32_t c : {U'\b', U'\u200b', U'\u180e', U'\ufeff', U'a', U'\u0000'})
        EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<uint32_t>(c);
}

TEST(Unicode, LowerCasing) {
    // Capital sigma depends on its surroundings: it becomes ς at the end of a word and σ elsewhere
    // or when alone. Accents and apostrophes are looked through, so the sigma in ΑΣ'Α is not
    // final. İ grows into two code points. The literals with \xff are split because a following B
    // would be read as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Safari", "safari"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"STRAẞE ß", "straße ß"},
        {"ǅ", "ǆ"},
        {"ДОМ", "дом"},
        {"İ", "i̇"},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
        {"Σ", "σ"},
        {"ΑΣ ΑΣ.", "ας ας."},
        {"ΑΣ'Α", "ασ'α"},
        {"Α\u0301Σ", "α\u0301ς"},
        {"A\xff"
         "B\xc3",
         "a\xff"
         "b\xc3"},
        {"日本語 ABC", "日本語 abc"},
    };
    for (const auto& [text, lowered] : cases)
        EXPECT_EQ(unicode::lower(text), lowered) << text;
    EXPECT_EQ(unicode::ascii_lower("ÀBC"), "Àbc");
}

TEST(Unicode, UpperCasesFullyAndKeepsInvalidBytes) {
    // Upper-casing may lengthen the text: ß becomes SS, the ﬁ ligature becomes FI, and ǰ becomes J
    // plus a combining caron. Both forms of small sigma map to Σ.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"Safari", "SAFARI"},
        {"Straße", "STRASSE"},
        {"ﬁnder", "FINDER"},
        {"ǰ", "J\u030C"},
        {"istanbul", "ISTANBUL"},
        {"ας", "ΑΣ"},
        {"a\xff"
         "b\xc3",
         "A\xff"
         "B\xc3"},
        {"日本語 abc", "日本語 ABC"},
    };
    for (const auto& [text, upper] : cases)
        EXPECT_EQ(unicode::upper(text), upper) << text;
}

TEST(Unicode, Utf8Validation) {
    // The explicit length of 10 keeps the embedded NUL and what follows it; without it the string
    // would end after "nul". A NUL is valid UTF-8.
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"plain", true},
        {"é ⌘ 😀", true},
        {"\xff", false},
        {"a\x80", false},
        {"\xc0\x80", false},         // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xe2\x82", false},         // cut short
        {std::string("nul\0inside", 10), true},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(unicode::is_valid_utf8(text), valid) << text;
}

TEST(Unicode, WordsAreRunsOfLettersAndNumbers) {
    using Words = std::vector<std::string_view>;
    // Characters such as ² and Ⅻ count as numbers and stay in the word, while underscores, dashes
    // and no-break spaces separate. Invalid bytes separate too, so x\xffy gives x and y.
    const std::vector<std::pair<std::string, Words>> cases{
        {"the term tool", {"the", "term", "tool"}},
        {"--a_b..c9--", {"a", "b", "c9"}},
        {"日本語/café², Ⅻ", {"日本語", "café²", "Ⅻ"}},
        {"a\u00a0b\u2014c", {"a", "b", "c"}},
        {"x\xffy\xe2\x82", {"x", "y"}},
        {"", {}},
        {" .;", {}},
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(unicode::split_words(text), words) << text;
}

TEST(Unicode, InOrderMatchComparesWholeCharacters) {
    // The sought characters must appear in the same order but may have gaps: trm is found in
    // terminal, tmr is not, since no r follows the m. An empty search matches, and an invalid byte
    // matches itself.
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"terminal", "trm", true},
        {"terminal", "tmr", false},
        {"terminal", "", true},
        {"", "a", false},
        {"crème brûlée", "cèû", true},
        // é (C3 A9) and © (C2 A9) share a trailing byte that must not match on its own.
        {"\u00e9", "\u00a9", false},
        {"a\xff"
         "b",
         "\xff"
         "b",
         true},
        {"ab", "abc", false},
    };
    for (const auto& [text, sought, found] : cases)
        EXPECT_EQ(unicode::contains_in_order(text, sought), found) << text << " / " << sought;
}

TEST(Unicode, AsciiCaseFoldingOnly) {
    EXPECT_TRUE(unicode::equal_ignoring_ascii_case("com.Apple.SAFARI", "com.apple.safari"));
    EXPECT_FALSE(unicode::equal_ignoring_ascii_case("ÉCOLE", "école"));
    EXPECT_FALSE(unicode::equal_ignoring_ascii_case("abc", "abcd"));
    EXPECT_TRUE(unicode::equal_ignoring_ascii_case("", ""));
    // [ is 0x5B and { is 0x7B, the same distance of 0x20 as between A and a, so folding by
    // flipping that bit alone would wrongly match them.
    EXPECT_FALSE(unicode::equal_ignoring_ascii_case("[", "{")); // only A-Z fold
}

} // namespace
} // namespace pallwick
