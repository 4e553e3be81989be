// Starting desktop entries, the desktop's terminal emulator, and a file, folder or URL's default
// handler. The entry's command is filled in here and started through GIO's launcher (a
// session of its own, the launch's note in its environment, a terminal when the entry asks for
// one); nothing here has GIO read the entry folders, whose own scan follows folder links.
//
// Each command runs through `reporter` (tools/open_exec.cpp, given the descriptor of a pipe and
// the command) and the start waits until the command's own program has started, or reports why
// it could not; an entry run in a terminal, or an empty `reporter`, is started as GIO's launch
// alone has it, which only sees the first program it runs start.
#pragma once

#include "platform/desktop_entries.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick::platform::desktop {

// The command lines an entry's command gives for `uris`, one for each program to start: its
// field codes filled in, a code for one file or URL taking one of them a start, a local file
// handed over as a path; with no such code, each goes after the command, one a start.
std::vector<std::string> command_lines(const Entry& entry, const std::vector<std::string>& uris);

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

// Opens a file, folder or URL with its default handler (default_apps.hpp).
std::expected<void, std::string> open_with_default(std::string_view target,
                                                   const std::filesystem::path& reporter);

} // namespace pallwick::platform::desktop
