/*
 * Owns the running timers by id: a timer lasts as long as its table entry, and its firing only
 * posts an event.
 */
#include "app/daemon/timers.hpp"

#include "app/client/logging.hpp"
#include "app/daemon/queue.hpp"

#include <map>
#include <utility>

namespace pallwick::mac::daemon {

namespace {

// Each thread has its own table, so a timer can be found only from the thread that started it.
thread_local std::map<std::uintptr_t, runloop::Timer> table;

} // namespace

void start_timer(std::uintptr_t id, uint32_t milliseconds, bool repeat) {
    keep_timer(id, runloop::Timer::start(milliseconds, repeat, id, on_timer));
}

void keep_timer(std::uintptr_t id, std::optional<runloop::Timer> timer) {
    if (!timer) {
        static const auto log = logging::logger("pallwick_app::mac::daemon");
        log->error("couldn't start timer {}", id);
        return;
    }
    // The replaced timer is dropped outside the table, which invalidates it.
    std::optional<runloop::Timer> replaced = take_timer(id);
    // `emplace` leaves an existing entry untouched, so the old timer must be out first.
    table.emplace(id, std::move(*timer));
}

std::optional<runloop::Timer> take_timer(std::uintptr_t id) {
    const auto found = table.find(id);
    if (found == table.end()) return std::nullopt;
    std::optional<runloop::Timer> timer(std::move(found->second));
    table.erase(found);
    return timer;
}

void cancel_timer(std::uintptr_t id) {
    // The returned timer is destroyed at once, which stops it; an unknown id does nothing.
    take_timer(id);
}

void on_timer(std::uintptr_t id) noexcept {
    post(Event{Event::Timer{id}});
}

} // namespace pallwick::mac::daemon
