// The release rules of the self-updater: which version texts are releases, which of two
// versions is newer, and which download addresses and digests are well formed.
#pragma once

#include <string_view>

namespace pallwick::updates {

// Two to four dot-separated parts of 1 to 9 ASCII digits each.
bool is_release_version(std::string_view text);
// True when `a` is a newer version than `b`, comparing their number lists in order.
bool newer(std::string_view a, std::string_view b);
// "https://", a host not starting with "-", printable ASCII only.
bool is_https_url(std::string_view text);
// Exactly 64 hexadecimal digits, either case.
bool is_sha256(std::string_view text);

} // namespace pallwick::updates
