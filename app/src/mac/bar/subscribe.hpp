// The "bar-subscribe" thread: follows the window manager's state stream, posts each state
// to the main thread, retries every second while the window manager is away, and stops the
// bar once the program that started it has gone.
#pragma once

#include "app/mac/ipc.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <sys/types.h>

namespace pallwick::mac::bar {

// One connection, to its end. `connected` says whether a stream was working, so that only
// changes are logged. Success when the window manager closed the stream.
std::expected<void, ipc::ClientError> subscribe(bool& connected);

// The thread's body; returns only when the bar is to stop.
void subscribe_forever();

// What the loop asks of the system, replaceable by tests.
struct Retrying {
    std::function<pid_t()> parent_id;
    std::chrono::milliseconds pause{1000};
};
void subscribe_forever(const Retrying& retrying);

} // namespace pallwick::mac::bar
