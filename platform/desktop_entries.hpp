// Freedesktop desktop entries, this edition's application bundles: the XDG folders they live
// in, the scan (the XDG rules for overriding, hidden, NoDisplay and OnlyShowIn entries), the
// match of a running application to its entry, and starting an entry, the desktop's terminal
// emulator or a file, folder or URL's default handler, all through GIO's GDesktopAppInfo.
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

// The entry file a process was started from, as the launch left it in the process's
// environment; empty when the process was not started from an entry itself (its children
// inherit the note but are not the process it names) or its environment can't be read.
std::string launched_from(int32_t pid, const std::filesystem::path& proc = "/proc");

// The starts below run each command through `reporter` (tools/open_exec.cpp, given the
// descriptor of a pipe and the command) and wait until the command's own program has started,
// or report why it could not; an entry run in a terminal, or an empty `reporter`, is started
// as GIO's launch alone has it, which only sees the first program it runs start.

// Starts the entry in the file at `path` with `uris` (files as file:// URIs), detached, with
// its standard streams on the null device; the process started carries the note that
// `launched_from` reads.
std::expected<void, std::string> launch(const std::filesystem::path& path,
                                        const std::vector<std::string>& uris,
                                        const std::filesystem::path& reporter);

// What an application is handed for a target: an existing file or folder as a file:// URI,
// anything else as it is.
std::string uri_of(const std::string& target);

// Starts the desktop's terminal emulator: the first there of xdg-terminal-exec, the
// x-terminal-emulator alternative, the program $TERMINAL names, then the first shown entry of
// `entries` in the TerminalEmulator category.
std::expected<void, std::string> start_terminal(const std::vector<Entry>& entries,
                                                const std::filesystem::path& reporter);

// Opens a file, folder or URL with its default handler, as xdg-open does; a handler the
// session bus activates is the bus's to start.
std::expected<void, std::string> open_with_default(std::string_view target,
                                                   const std::filesystem::path& reporter);

} // namespace pallwick::platform::desktop
