/*
 * Helpers for UTF-8 text: white space and trimming, lower-casing, matching, and rewriting text for
 * XML, terminals or quoted messages. Code that needs whole characters goes through `decode`, which
 * wraps utf8proc and turns a bad sequence into code -1 with length 1, so loops advance even on
 * broken input and each caller decides what becomes of that byte. The simpler helpers work on raw
 * bytes, relying on the fact that UTF-8 never uses a byte below 0x80 inside a longer character. No
 * state is kept between calls.
 */
#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utf8proc.h>

namespace pallwick::unicode {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Yields 0 past the end, a value none of the white-space patterns contain, so `white_space_at` can
// ask for the second and third byte of a sequence cut short without checking the length first.
uint8_t byte_at(std::string_view text, std::size_t pos) {
    return pos < text.size() ? static_cast<uint8_t>(text[pos]) : 0;
}

// Decodes the character at `pos`; an invalid sequence yields -1 and a length of 1, so callers
// step over a bad byte and keep it as it is.
std::pair<int32_t, std::size_t> decode(std::string_view text, std::size_t pos) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                    static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    // utf8proc reports an error as a negative count and empty input as 0. Passing either on as a
    // length would stall the callers' loops or wrap around.
    if (n <= 0) return {-1, 1};
    return {cp, static_cast<std::size_t>(n)};
}

void encode(std::string& out, int32_t cp) {
    std::array<utf8proc_uint8_t, 4> buf{};
    // Writes at most four bytes, the longest UTF-8 form. The count is used as it comes, so pass a
    // valid code point, never the -1 that `decode` gives for a bad byte.
    const auto n = utf8proc_encode_char(cp, buf.data());
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

// Letters that have case (the Cased property, as near as the character database shows it).
bool is_cased(int32_t cp) {
    return utf8proc_islower(cp) || utf8proc_isupper(cp) ||
           utf8proc_category(cp) == UTF8PROC_CATEGORY_LT;
}

// Case_Ignorable: marks, format characters, modifiers and the in-word punctuation.
bool is_case_ignorable(int32_t cp) {
    switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
        return true;
    default:
        break;
    }
    static constexpr std::array<int32_t, 17> in_word{0x27,   0x2E,   0x3A,   0xB7,   0x387,  0x55F,
                                                     0x5F4,  0x2018, 0x2019, 0x2024, 0x2027, 0xFE13,
                                                     0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    return std::find(in_word.begin(), in_word.end(), cp) != in_word.end();
}

// Whether a cased letter follows `pos`, case-ignorable characters skipped.
bool cased_follows(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const auto [cp, n] = decode(text, pos);
        // A bad byte ends the search as a non-letter would, so a sigma before it can still count
        // as final.
        if (cp < 0) return false;
        if (!is_case_ignorable(cp)) return is_cased(cp);
        pos += n;
    }
    return false;
}

constexpr int32_t capital_sigma = 0x3A3;
constexpr int32_t final_sigma = 0x3C2;
constexpr int32_t dotted_capital_i = 0x130;

} // namespace

// The same set of characters as `white_space_at` recognises in encoded form; a change to one needs
// the same change in the other.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Byte patterns rather than decoding: every white-space character but the ASCII ones starts
// with a lead byte, so a match can never be the tail of another character.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    const uint8_t b0 = byte_at(text, pos);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    // Covers the remaining ASCII characters as well as continuation bytes (0x80 to 0xBF), which is
    // what lets `trim` probe from the middle of a character.
    if (b0 < 0xC2) return 0;
    const uint8_t b1 = byte_at(text, pos + 1);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    const uint8_t b2 = byte_at(text, pos + 2);
    switch (b0) {
    case 0xE1: // U+1680
        return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;                              // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0; // U+205F
    case 0xE3:                                     // U+3000
        return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
        return 0;
    }
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const auto n = white_space_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        std::size_t n = 0;
        // Looks for a white-space character that ends exactly at the end of the text, shortest
        // first. With U+3000 (E3 80 80) last, lengths 1 and 2 start on a continuation byte and
        // give 0, then length 3 matches and the whole character goes.
        for (std::size_t len = 1; len <= 3 && len <= text.size() && n == 0; ++len)
            if (white_space_at(text, text.size() - len) == len) n = len;
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    for_each_word(text, [&](std::string_view w) { words.push_back(w); });
    return words;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    bool after_cased = false; // a cased letter precedes, case-ignorables skipped
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const char c = text[pos]; static_cast<unsigned char>(c) < 0x80) {
            // The rules below for ASCII, without the character database: only letters are
            // cased, and of the rest only ' . : ^ ` are case-ignorable.
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            // Must agree with `is_case_ignorable` for ASCII: ' . : are in its list, ^ and ` are
            // modifier symbols by category. Otherwise a sigma after such a character would be
            // judged differently here.
            const bool ignorable = c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
            if (!ignorable) after_cased = letter;
            ++pos;
            continue;
        }
        const auto [cp, n] = decode(text, pos);
        if (cp < 0) {
            out += text[pos];
            after_cased = false;
            pos += 1;
            continue;
        }
        if (cp == dotted_capital_i) {
            // `utf8proc_tolower` maps one code point to one code point, so it can't produce this
            // two-character result.
            out += "i\xCC\x87"; // i and U+0307 COMBINING DOT ABOVE
        } else if (cp == capital_sigma) {
            // A capital sigma takes its final form only with a cased letter before it and none
            // after: ΟΔΟΣ becomes οδος, while a lone Σ becomes σ.
            const bool word_final = after_cased && !cased_follows(text, pos + n);
            encode(out, word_final ? final_sigma : utf8proc_tolower(cp));
        } else {
            encode(out, utf8proc_tolower(cp));
        }
        // Judged on the original character, not its lower-case form. Ignorable ones leave the flag
        // alone, so a letter still counts across an apostrophe or combining mark.
        if (!is_case_ignorable(cp)) after_cased = is_cased(cp);
        pos += n;
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Bytes from 0x80 up are compared unchanged, so É and é differ.
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

Char decode_char(std::string_view text, std::size_t pos) {
    const auto [cp, n] = decode(text, pos);
    return {cp, n};
}

bool is_letter_or_number_beyond_ascii(int32_t code) {
    switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    find_word(text, [&](std::string_view word) {
        words.push_back(word);
        return false;
    });
    return words;
}

// Greedy subsequence match, case-sensitive: each sought character takes its earliest occurrence
// after the previous match. "ac" is found in "abc", "ca" is not, and "aa" needs two a's. An empty
// `sought` always matches.
bool contains_in_order(std::string_view text, std::string_view sought) {
    std::size_t at = 0;
    for (std::size_t pos = 0; pos < sought.size();) {
        const auto wanted = sought.substr(pos, char_at(sought, pos).size);
        for (;;) {
            if (at >= text.size()) return false;
            const auto size = char_at(text, at).size;
            const bool same = size == wanted.size() &&
                              (size == 1 ? text[at] == wanted[0] : text.substr(at, size) == wanted);
            at += size;
            if (same) break;
        }
        pos += wanted.size();
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const auto [cp, n] = decode(text, pos);
        if (cp < 0) return false;
        pos += n;
    }
    return true;
}

// Every & is escaped, even one that already begins an entity, so apply this once: "&lt;" would
// become "&amp;lt;". Quotes stay as they are.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Each undecodable byte gets its own U+FFFD, so a cut-off E2 82 yields two. With `controls` set,
// tab and line feed are replaced too, along with DEL and U+0080 to U+009F.
std::string replace_invalid(std::string_view text, bool controls) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [cp, n] = decode(text, pos);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (cp < 0 || (controls && control))
            encode(out, 0xFFFD);
        else
            out.append(text, pos, n);
        pos += n;
    }
    return out;
}

// Cleans the pieces between line feeds separately, because `replace_invalid` would replace the
// line feeds themselves. Tabs, carriage returns and escape characters become U+FFFD; a trailing
// line feed is kept.
std::string terminal_lines(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        safe += replace_invalid(text.substr(start, end - start), true);
        if (end < text.size()) safe += '\n';
        start = end + 1;
    }
    return safe;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

} // namespace pallwick::unicode
