/*
 * Serves an empty changelog text and an empty entry list, and returns markdown unchanged as plain
 * text.
 */
#include "core/changelog.hpp"

namespace pallwick::changelog {

std::string_view text() {
    return {};
}
std::vector<Entry> entries() {
    return entries(text());
}
std::vector<Entry> entries(std::string_view) {
    return {};
}
std::string plain(std::string_view markdown) {
    return std::string(markdown);
}

} // namespace pallwick::changelog
