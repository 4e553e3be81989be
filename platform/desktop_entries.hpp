// Freedesktop desktop entries, this edition's application bundles: the XDG folders they live
// in, our own scan of them (the XDG rules for overriding, hidden, NoDisplay and OnlyShowIn
// entries), and the match of a running application to its entry. Only GLib's key-file reader
// reads them: GIO's own scan of the folders follows links to folders, and two that loop keep it
// going, and growing, for ever. Starting them is desktop_launch's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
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
    bool terminal_emulator = false; // in the TerminalEmulator category
    std::string command{};          // Exec, its field codes left in
    std::string folder{};           // Path: the folder it runs in; empty for the caller's
    bool terminal = false;          // Terminal: runs in a terminal emulator
    std::vector<std::string> mime_types{};

    friend bool operator==(const Entry&, const Entry&) = default;
};

// "applications" in XDG_DATA_HOME (else ~/.local/share), then in each of XDG_DATA_DIRS (else
// /usr/local/share and /usr/share): the first has precedence.
std::vector<std::filesystem::path> application_folders();

// An entry from a file's bytes; none for a file that is not a valid application entry (its
// TryExec or Exec program missing, its Exec no command line) or is Hidden (deleted, in XDG's
// words), unless `hidden_too`.
std::optional<Entry> parse(std::string_view bytes, std::string id,
                           const std::filesystem::path& path, bool hidden_too = false);

// Every application entry of the folders, by desktop file id; an id found in an earlier
// folder hides the same id further on, even when that file is hidden or unreadable. Entries
// that should not show are kept, marked, for matching running applications. A link to a
// folder is not followed, so each folder is read once.
std::vector<Entry> scan(const std::vector<std::filesystem::path>& folders);

// What tells a running application's entry.
struct Running {
    std::string_view wm_class{};      // the class part of WM_CLASS
    std::string_view executable{};    // its program
    std::string_view launched_from{}; // the entry file its process was started from, if any
};

// The entry of a running application: the one its process was started from; else a guess,
// by StartupWMClass equal to its WM_CLASS class, then a desktop file id equal to the class
// (ASCII case ignored), then the same executable. Where several entries fit a guess, the one
// `preferred` names first wins, else the first by id.
const Entry* match(const std::vector<Entry>& entries, const Running& app,
                   std::span<const std::string> preferred = {});

// What a launch notes in the process it starts, as GIO's launcher does: the entry file, and the
// process id of the process it started (which its children inherit unchanged).
inline constexpr std::string_view launched_file_variable = "GIO_LAUNCHED_DESKTOP_FILE";
inline constexpr std::string_view launched_pid_variable = "GIO_LAUNCHED_DESKTOP_FILE_PID";

// The entry file a process was started from, as the launch left it in the process's
// environment; empty when the process was not started from an entry itself (its children
// inherit the note but are not the process it names) or its environment can't be read.
std::string launched_from(int32_t pid, const std::filesystem::path& proc = "/proc");

} // namespace pallwick::platform::desktop
