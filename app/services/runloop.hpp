// The run loops of the program's threads: the calling thread's run loop, sources that
// other threads signal to wake it, the main-thread check, and timers of the calling thread.
#pragma once

#include "platform/glib_runloop.hpp"

#include <cstdint>
#include <optional>

namespace pallwick::mac::runloop {

using platform::runloop::RunLoop;
using platform::runloop::Source;

// True on the process's main thread.
bool is_main_thread();

// A timer of the run loop of the thread that starts it; it fires only on that thread and
// must be dropped there. Dropping it invalidates it, so it never fires again.
class Timer {
  public:
    using Callout = platform::runloop::Timer::Callout;

    // Fires `milliseconds` after the start, and again every `milliseconds` when `repeat` is
    // set; the callout gets `info`. None when the run loop cannot make a timer.
    static std::optional<Timer> start(uint32_t milliseconds, bool repeat, std::uintptr_t info,
                                      Callout callout);

  private:
    explicit Timer(platform::runloop::Timer timer) : timer_(std::move(timer)) {}
    platform::runloop::Timer timer_;
};

} // namespace pallwick::mac::runloop
