// `pallwick status`, the window manager's state as a short indented text, and
// `pallwick subscribe`, its state lines copied to standard output as they come.
#pragma once

#include "app/client/ipc.hpp"
#include "core/protocol.hpp"

#include <expected>
#include <string>

namespace pallwick::cli {

// The printed state, every line ended by "\n". With `terminal`, the texts that other programs
// chose (names, titles) have their control characters replaced.
std::string status_text(const StateView& state, bool terminal);

// `pallwick status`: the exit code.
int status();

// `pallwick subscribe`: success at the end of the stream, or when the reader of standard
// output has gone; the client error of a failed exchange.
std::expected<void, mac::ipc::ClientError> print_subscription();

} // namespace pallwick::cli
