// The login item: a launch agent property list in ~/Library/LaunchAgents that runs
// `pallwickd` at the next login, and beside it the XDG autostart entry that Linux desktop
// sessions read. Written, removed and detected here.
#pragma once

#include "app/client/paths.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace pallwick::mac::autostart {

// Library/LaunchAgents/<bundle id>.plist under HOME, or under "." when HOME is unset.
paths::Path plist_path();

// The property list's exact bytes for a bundle identifier and the program it runs.
std::string plist(std::string_view bundle_id, const paths::Path& program);

// $XDG_CONFIG_HOME/autostart/pallwick.desktop; ~/.config stands in for an XDG_CONFIG_HOME that
// is unset or not a full path, and "." for an unset HOME.
paths::Path entry_path();

// The autostart entry's exact bytes for the program it runs.
std::string desktop_entry(const paths::Path& program);

// Anything at the property-list path.
bool is_enabled();

// Writes the property list and the autostart entry running `pallwickd` beside this program, or
// removes both.
std::expected<void, std::string> set(bool on);
// The same with the program to run given.
std::expected<void, std::string> set_for(bool on, const paths::Path& daemon);

} // namespace pallwick::mac::autostart
