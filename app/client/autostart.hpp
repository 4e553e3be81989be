// The login item: the XDG autostart entry that desktop sessions read, which runs `pallwickd`
// at the next login. Written, removed and detected here.
#pragma once

#include "app/client/paths.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace pallwick::mac::autostart {

// $XDG_CONFIG_HOME/autostart/pallwick.desktop; ~/.config stands in for an XDG_CONFIG_HOME that
// is unset or not a full path, and "." for an unset HOME.
paths::Path entry_path();

// The autostart entry's exact bytes for the program it runs.
std::string desktop_entry(const paths::Path& program);

// Anything at the entry's path.
bool is_enabled();

// Writes the autostart entry running `pallwickd` beside this program, or removes it.
std::expected<void, std::string> set(bool on);
// The same with the program to run given.
std::expected<void, std::string> set_for(bool on, const paths::Path& daemon);

} // namespace pallwick::mac::autostart
