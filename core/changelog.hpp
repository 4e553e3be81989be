// The release notes this build carries: one Markdown text, cut into its sections for the
// settings window and turned into plain text for display.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallwick::changelog {

// A section: its heading and its body, both views into the text they were cut from.
using Entry = std::pair<std::string_view, std::string_view>;

// The built-in notes.
std::string_view text();
// The built-in notes' sections, newest first.
std::vector<Entry> entries();
// The sections of any text of the same form.
std::vector<Entry> entries(std::string_view text);
// Bullets as "• ", bold markers and backticks removed.
std::string plain(std::string_view markdown);

} // namespace pallwick::changelog
