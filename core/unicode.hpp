// Text helpers over UTF-8: trimming and splitting on the Unicode White_Space characters,
// Unicode lower-casing and validation. Invalid bytes are never white space and pass through
// lower-casing unchanged, so no input can make these fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::unicode {

bool is_white_space(char32_t c);

// Byte length of the white-space character starting at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos);

std::string_view trim(std::string_view text);

// Words separated by runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// Calls `f(word)` for each word as split_white_space would, without allocating.
template <class F> void for_each_word(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const auto n = white_space_at(text, pos)) {
            pos += n;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && white_space_at(text, pos) == 0)
            ++pos;
        f(text.substr(start, pos - start));
    }
}

// Full Unicode lower-casing (final sigma and dotted capital I included).
std::string lower(std::string_view text);

// Full Unicode upper-casing, as a header shows a name ("ß" becomes "SS"); invalid bytes pass
// through unchanged.
std::string upper(std::string_view text);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Same length and the same bytes once A-Z are folded onto a-z; nothing else is folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// One character of a text: its code point and its length in bytes. A byte that starts no
// valid sequence is a character of its own with code -1 and length 1.
struct Char {
    int32_t code = -1;
    std::size_t size = 1;
};
Char decode_char(std::string_view text, std::size_t pos);
inline Char char_at(std::string_view text, std::size_t pos) {
    if (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80)
        return {static_cast<unsigned char>(text[pos]), 1};
    return decode_char(text, pos);
}

// Unicode letters and numbers (general categories L* and N*).
bool is_letter_or_number_beyond_ascii(int32_t code);
inline bool is_letter_or_number(int32_t code) {
    if (code >= 0x80) return is_letter_or_number_beyond_ascii(code);
    return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') ||
           (code >= 'A' && code <= 'Z');
}

// Words are the runs of letters and numbers, split at every other character; none is empty.
// Calls `f(word)` for each word in order until it returns true; returns whether it did.
template <class F> bool find_word(std::string_view text, F&& f) {
    std::size_t start = 0;
    std::size_t pos = 0;
    const auto word_ends = [&] { return pos > start && f(text.substr(start, pos - start)); };
    while (pos < text.size()) {
        const auto c = char_at(text, pos);
        if (!is_letter_or_number(c.code)) {
            if (word_ends()) return true;
            start = pos + c.size;
        }
        pos += c.size;
    }
    return word_ends();
}

std::vector<std::string_view> split_words(std::string_view text);

// Whether the characters of `sought` occur in `text` in order, not necessarily adjacent.
// Characters are compared whole, invalid bytes as themselves.
bool contains_in_order(std::string_view text, std::string_view sought);

bool is_valid_utf8(std::string_view text);

// Each byte that starts no valid sequence becomes U+FFFD; with `controls`, so does every
// control character (C0, DEL and C1), as text bound for a terminal needs.
std::string replace_invalid(std::string_view text, bool controls = false);

// Each line of `text` through replace_invalid with its control characters, its line feed
// kept: text from outside (a window's title) that can no longer drive a terminal.
std::string terminal_lines(std::string_view text);

// The text with &, < and > escaped, as XML text between tags needs; quotes stay as they are.
std::string xml_escaped(std::string_view text);

// A value as messages show it: in double quotes, with quotes, backslashes and control
// characters escaped by a backslash.
std::string quoted(std::string_view text);

} // namespace pallwick::unicode
