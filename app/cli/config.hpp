// The subcommands that work on the configuration file without the window manager: check a
// file, write the built-in default, list the key bindings.
#pragma once

#include "core/config.hpp"

#include <optional>
#include <span>
#include <string>

namespace pallwick::cli {

// `pallwick check [FILE]`: the exit code.
int check(const std::optional<std::string>& file);

// `pallwick init`: the exit code.
int init();

// `pallwick bindings`: the exit code.
int list_bindings();

// One line per binding: the hotkey's label padded to the longest one, two spaces, the command.
std::string bindings_text(std::span<const config::Binding> bindings);

} // namespace pallwick::cli
