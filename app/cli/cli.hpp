// The entry of `pallwick`: one table maps the arguments to a subcommand, and any other
// words are read as one command of the command language and sent to the window manager.
// The subcommands that need the window system live in a shared library opened on demand.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pallwick::mac::cli {

// The program's arguments after its name; the exit code, 0 or 1.
int main(std::span<const std::string> args);

// What `help` prints, its final newline included: the subcommands and every command.
const std::string& usage_text();

// `pallwick autostart on|off`: the exit code.
int set_autostart(bool on);
// `pallwick autostart status`: "autostart on" or "autostart off", as the login item is.
int autostart_status();

// Runs `symbol` from the window-system library beside this program: its exit code mapped to
// 0 or 1, or 1 with the reason when the library or the symbol cannot be loaded.
int run_x11(const char* symbol);
// `pallwick update` (no path) or `pallwick verify PATH` from the updater library beside this
// program, which alone links libcrypto.
int run_updater(const char* path);

// `pallwick settings`, from the settings library beside this program: the words after
// `settings` go to it.
int run_settings(std::span<const std::string> args);

} // namespace pallwick::mac::cli
