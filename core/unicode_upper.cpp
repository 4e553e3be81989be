// Upper-casing goes through ICU, since a full mapping turns one character into several
// ("ß" into "SS") and no smaller library carries the special casing table.
#include "core/unicode.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace pallwick::unicode {

namespace {

// One run of valid UTF-8 upper-cased in the root locale.
void upper_valid(std::string_view run, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, run.data(), static_cast<int32_t>(run.size()), &status);
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), units, nullptr, run.data(), static_cast<int32_t>(run.size()),
                  &status);
    if (U_FAILURE(status)) {
        out += run;
        return;
    }
    std::u16string upper(wide.size() * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()),
                                        wide.data(), units, "", &status);
    if (U_FAILURE(status)) {
        out += run;
        return;
    }
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, upper.data(), length, &status);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(bytes));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data() + start, bytes, nullptr, upper.data(), length, &status);
    if (U_FAILURE(status)) {
        out.resize(start);
        out += run;
    }
}

} // namespace

std::string upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    std::size_t pos = 0;
    const auto flush = [&] {
        if (pos > run) upper_valid(text.substr(run, pos - run), out);
    };
    while (pos < text.size()) {
        const Char c = char_at(text, pos);
        if (c.code < 0) {
            flush();
            out += text[pos];
            run = pos + 1;
        }
        pos += c.size;
    }
    flush();
    return out;
}

} // namespace pallwick::unicode
