// Runs a piece of a test on a thread with a small stack, as the configuration writer's
// thread has, so that a reader that recurses too deep crashes the test instead of passing.
#pragma once

#include <cstddef>
#include <functional>

namespace pallwick::testing {

constexpr std::size_t writer_thread_stack = 512 * 1024;

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it.
void run_on_stack(std::size_t stack_bytes, const std::function<void()>& body);

} // namespace pallwick::testing
