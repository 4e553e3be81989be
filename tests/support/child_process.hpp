// Runs a piece of a test in a forked child process, for what must happen in another process
// (holding a lock) or may happen once per process only (signal handlers, logging set-up).
#pragma once

#include <chrono>
#include <functional>
#include <set>

namespace pallwick::testing {

struct ChildResult {
    bool exited = false; // false: killed by a signal, or timed out and killed
    int code = -1;       // exit code when exited, else the signal number
};

// `body` runs in the child, which exits with 0 when it returns (without running exit
// handlers), or with the code it passes to exit itself.
ChildResult run_in_child(const std::function<void()>& body,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// In a child made by run_in_child: from now on no thread can start, as in a process at its
// system's limit. The child becomes the user "nobody", so what it touches must let them in.
void run_out_of_threads();

// The descriptors this process has open right now.
std::set<int> open_fds();

// Whether every descriptor open now but not in `before` is close-on-exec.
bool new_fds_close_on_exec(const std::set<int>& before);

} // namespace pallwick::testing
