// The window manager's numbered timers on the main run loop. A timer never works itself:
// firing queues `Event::Timer` with its id and wakes the loop, so the work runs in a batch.
// One timer per id; starting an id again replaces its timer with a fresh interval.
#pragma once

#include "app/services/runloop.hpp"

#include <cstdint>
#include <optional>

namespace pallwick::mac::daemon {

namespace timer_id {
inline constexpr std::uintptr_t tick = 1;
inline constexpr std::uintptr_t screens = 2;
inline constexpr std::uintptr_t new_windows = 3;
inline constexpr std::uintptr_t parked_focus = 4;
inline constexpr std::uintptr_t restore = 5;
inline constexpr std::uintptr_t drag = 6;
inline constexpr std::uintptr_t shortcuts = 7;
inline constexpr std::uintptr_t verify = 9;
} // namespace timer_id

// Main thread only, all of them.
void start_timer(std::uintptr_t id, uint32_t milliseconds, bool repeat);
// Replaces the id's timer; without a timer (creation failed) logs and changes nothing.
void keep_timer(std::uintptr_t id, std::optional<runloop::Timer> timer);
std::optional<runloop::Timer> take_timer(std::uintptr_t id);
void cancel_timer(std::uintptr_t id);
// The callout of every timer of the table.
void on_timer(std::uintptr_t id) noexcept;

} // namespace pallwick::mac::daemon
