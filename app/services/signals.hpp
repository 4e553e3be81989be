// Turns SIGINT, SIGTERM and SIGHUP into calls of an ordinary callback on the "signals"
// thread, where the program may set flags and wake its run loop, which a handler may not.
// The X server going away asks the program to end the same way.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace pallwick::mac::signals {

// Called once per process. The callback may run any number of times, once per signal, and
// once on the main thread when the X server goes away.
std::expected<void, std::string> watch(std::function<void()> callback);

} // namespace pallwick::mac::signals
