/*
 * Forwards to the platform's run loop: the milliseconds become a chrono duration, and a platform
 * timer that could be started is moved into the Timer that owns it.
 */
#include "app/services/runloop.hpp"

#include <chrono>

namespace pallwick::mac::runloop {

bool is_main_thread() {
    return platform::runloop::is_main_thread();
}

std::optional<Timer> Timer::start(uint32_t milliseconds, bool repeat, std::uintptr_t info,
                                  Callout callout) {
    auto timer = platform::runloop::Timer::start(std::chrono::milliseconds(milliseconds), repeat,
                                                 info, callout);
    if (!timer) return std::nullopt;
    return Timer(std::move(*timer));
}

} // namespace pallwick::mac::runloop
