// The application that opens a kind of file or address by default, as xdg-open finds it: the
// mimeapps.list files of the configuration folders and the application folders, then the
// entries that list the kind, among the entries our own scan found (so a link to a folder is
// never followed here either).
#pragma once

#include "platform/desktop_entries.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::platform::desktop {

// A folder that may hold "mimeapps.list" and "{desktop}-mimeapps.list".
struct ListFolder {
    std::filesystem::path path;
    bool applications = false; // an application folder: the entries below it are its own
};

// XDG_CONFIG_HOME (else ~/.config) and XDG_CONFIG_DIRS (else /etc/xdg), then the application
// folders, the first having precedence.
std::vector<ListFolder> list_folders();

// The desktops XDG_CURRENT_DESKTOP names, in its order.
std::vector<std::string> current_desktops();

// Whether the first kind is the second or a kind of it ("text/x-csrc" of "text/plain").
using IsA = std::function<bool(std::string_view kind, std::string_view of)>;

// The entry that opens `kind` ("text/plain", "x-scheme-handler/https"): the first installed of
// every list's default for it, then of the associations added to it and the entries that list
// it, less those a list removes; failing all that, the same for each broader kind it is one
// of. None when no entry opens it.
const Entry* default_for(std::string_view kind, const std::vector<Entry>& entries,
                         const std::vector<ListFolder>& folders,
                         const std::vector<std::string>& desktops, const IsA& is_a);

} // namespace pallwick::platform::desktop
