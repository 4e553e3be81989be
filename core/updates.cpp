/*
 * Vets version, address and digest texts for the updater and puts two versions in order, keeping
 * no state between calls. The three checks answer false on malformed text. The ordering refuses
 * nothing: it turns each text into a list of numbers and compares the lists, so a text can be
 * ordered without passing the release check. Both paths split on dots with the same helper.
 */
#include "core/updates.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ranges>
#include <vector>

namespace pallwick::updates {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (const auto part : std::views::split(text, '.'))
        parts.emplace_back(part.begin(), part.end());
    if (parts.empty()) parts.emplace_back(); // an empty text is one empty part
    return parts;
}

// A part that is not an unsigned 64-bit decimal number counts as 0.
uint64_t part_number(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops without an error at the first character that is no digit, so the end check
    // is what makes "12a" count as 0 instead of 12.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return 0;
    return value;
}

// "v1.10.2-rc1" loses its v and everything from the first - or +, leaving {1, 10, 2}. As numbers,
// 10 ranks above 9, which text order would get wrong.
std::vector<uint64_t> version_parts(std::string_view text) {
    while (text.starts_with('v'))
        text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<uint64_t> numbers;
    for (const auto part : split_dots(text))
        numbers.push_back(part_number(part));
    return numbers;
}

} // namespace

bool is_release_version(std::string_view text) {
    const auto parts = split_dots(text);
    if (parts.size() < 2 || parts.size() > 4) return false;
    return std::ranges::all_of(parts, [](std::string_view part) {
        return !part.empty() && part.size() <= 9 && std::ranges::all_of(part, is_digit);
    });
}

bool newer(std::string_view a, std::string_view b) {
    // The arguments are swapped because `a` is newer when `b` orders first. Equal lists give
    // false, and a list that merely extends another is the newer one: 1.2.0 over 1.2.
    return std::ranges::lexicographical_compare(version_parts(b), version_parts(a));
}

bool is_https_url(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return false;
    const auto rest = text.substr(scheme.size());
    const auto host = rest.substr(0, rest.find('/'));
    if (host.empty() || host.starts_with('-')) return false;
    return std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126;
    });
}

bool is_sha256(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, is_hex);
}

} // namespace pallwick::updates
