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

} // namespace pallwick::mac::cli
