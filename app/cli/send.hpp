// Sending one command text to the running window manager and printing its reply, shared by
// every subcommand that talks over the command socket.
#pragma once

#include "app/client/ipc.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>

namespace pallwick::cli {

// One exchange: the reply's data as indented JSON on standard output, or the error on
// standard error. The exit code: 0, or 1 when the exchange or the command failed.
int send(std::string_view text);

// The client error's text on standard error; always 1.
int print_client_error(const mac::ipc::ClientError& error);

// Two spaces a level, one member or element a line, keys in byte order; no final newline.
std::string indented(const json::Value& value);

} // namespace pallwick::cli
