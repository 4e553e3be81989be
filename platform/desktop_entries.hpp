// Freedesktop desktop entries, this edition's application bundles: the XDG folders they live
// in, the scan (the XDG rules for overriding, hidden, NoDisplay and OnlyShowIn entries), the
// match of a running application to its entry, and starting an entry or opening a file, folder
// or URL with its default handler, all through GIO's GDesktopAppInfo.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::platform::desktop {

struct Entry {
    std::string id{};         // the desktop file id without ".desktop": the bundle identifier
    std::string path{};       // the file
    std::string name{};       // Name, in the user's language
    std::string icon{};       // Icon: a name in the icon theme or an absolute path; may be empty
    std::string executable{}; // Exec's program, as a path when found on PATH
    std::string startup_wm_class{};
    bool shown = true; // NoDisplay, OnlyShowIn and NotShowIn let it show on this desktop

    friend bool operator==(const Entry&, const Entry&) = default;
};

// GIO watches the entry folders from a thread of its own, started when the first entry is
// read, and ends the process when that thread cannot start. This makes sure a thread can start
// first and then has GIO start its own, once per process; the system's error when no thread
// could start, and then nothing here touches GIO (a scan finds no entries).
std::expected<void, std::string> start_gio();

// "applications" in XDG_DATA_HOME (else ~/.local/share), then in each of XDG_DATA_DIRS (else
// /usr/local/share and /usr/share): the first has precedence.
std::vector<std::filesystem::path> application_folders();

// An entry from a file's bytes; none for a file that is not a valid application entry, is
// Hidden (deleted, in XDG's words) or whose TryExec program is missing.
std::optional<Entry> parse(std::string_view bytes, std::string id,
                           const std::filesystem::path& path);

// Every application entry of the folders, by desktop file id; an id found in an earlier
// folder hides the same id further on, even when that file is hidden or unreadable. Entries
// that should not show are kept, marked, for matching running applications.
std::vector<Entry> scan(const std::vector<std::filesystem::path>& folders);

// The entry of a running application: StartupWMClass equal to its WM_CLASS class, then a
// desktop file id equal to the class (ASCII case ignored), then the same executable.
const Entry* match(const std::vector<Entry>& entries, std::string_view wm_class,
                   std::string_view executable);

// Starts the entry in the file at `path` with `uris` (files as file:// URIs), detached, with
// its standard streams on the null device.
std::expected<void, std::string> launch(const std::filesystem::path& path,
                                        const std::vector<std::string>& uris = {});

// What an application is handed for a target: an existing file or folder as a file:// URI,
// anything else as it is.
std::string uri_of(const std::string& target);

// Opens a file, folder or URL with its default handler, as xdg-open does.
std::expected<void, std::string> open_with_default(std::string_view target);

} // namespace pallwick::platform::desktop
