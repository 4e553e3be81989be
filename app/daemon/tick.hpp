// The window manager's timers at work: the 1 s tick that keeps the records in line with what
// macOS reports, and the one-shot timers that finish a piece of work shortly after an event.
#pragma once

#include "app/daemon/daemon.hpp"

#include <cstdint>
#include <vector>

namespace pallwick::mac::daemon {

// A display re-read waits this long after a change is noticed, to let the system settle.
inline constexpr uint32_t screens_first_ms = 500;

// The handler of a fired timer; true when a placement must follow.
bool on_timer_event(Daemon& d, std::uintptr_t id);

// Keeps every window only where it is first found (monitors, then workspaces, in order) and
// returns the ids taken out of the other places, in the order found.
std::vector<WindowId> drop_duplicates(Model& model);

} // namespace pallwick::mac::daemon
