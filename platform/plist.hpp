// The one property-list reader: the string values of an XML property list's top-level
// dictionary, as an application bundle's Info.plist gives its executable and identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace pallwick::platform::plist {

// Key to text, for the top-level dictionary's string values; other values are skipped.
using Strings = std::map<std::string, std::string, std::less<>>;

// The error says what is wrong with the text.
std::expected<Strings, std::string> read_strings(std::string_view text);

// The error names the file.
std::expected<Strings, std::string> read_file(const std::filesystem::path& path);

} // namespace pallwick::platform::plist
