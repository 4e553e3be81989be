// The "bar-subscribe" thread: follows the window manager's state stream, posts each state
// to the main thread, retries every second while the window manager is away, and stops the
// bar once the program that started it has gone.
#pragma once

#include "app/client/ipc.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace pallwick::mac::bar {

// One connection, to its end. `connected` says whether a stream was working, so that only
// changes are logged. Success when the window manager closed the stream.
std::expected<void, ipc::ClientError> subscribe(bool& connected);

// The thread's body; returns only when the bar is to stop. `parent` is the parent process
// id the bar had when it started.
void subscribe_forever(pid_t parent);

// What the loop asks of the system, replaceable by tests.
struct Retrying {
    std::function<pid_t()> parent_id;
    std::chrono::milliseconds pause{1000};
};
// Without `parent`, the one `retrying` gives first.
void subscribe_forever(const Retrying& retrying, std::optional<pid_t> parent = std::nullopt);

} // namespace pallwick::mac::bar
