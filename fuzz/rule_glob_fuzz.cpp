// Rule patterns against a plain dynamic-programming matcher: `*` any run, every other byte
// itself, the whole text.
#include "core/rules.hpp"
#include "fuzz/check.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace pallwick;

namespace {

// Keeps one row of flags over the prefixes of the text and builds a new row for each pattern byte.
// For the pattern "a*" and the text "ab" the row goes from 1,0,0 to 0,1,0 after the "a" and to
// 0,1,1 after the star, so the whole text matches.
bool reference(std::string_view pattern, std::string_view text) {
    // matched[j]: the pattern so far matches text[0, j).
    std::vector<char> matched(text.size() + 1, 0);
    matched[0] = 1;
    for (const char p : pattern) {
        std::vector<char> next(text.size() + 1, 0);
        if (p == '*') {
            char any = 0;
            for (std::size_t j = 0; j <= text.size(); ++j)
                next[j] = any = static_cast<char>(any || matched[j]);
        } else {
            // next[0] stays 0, since a literal byte has to use up one byte of text and so can't
            // match the empty prefix.
            for (std::size_t j = 1; j <= text.size(); ++j)
                next[j] = static_cast<char>(matched[j - 1] && text[j - 1] == p);
        }
        matched = std::move(next);
    }
    return matched[text.size()] != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The length is capped because the reference does work in proportion to the pattern's length
    // times the text's.
    const auto pattern = input.ConsumeRandomLengthString(256);
    const auto text = input.ConsumeRemainingBytesAsString();
    fuzz::check(rules::pattern_matches(pattern, text) == reference(pattern, text),
                "the pattern matches exactly the texts the reference matches");
    return 0;
}
