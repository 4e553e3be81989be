// The bar's poster set once for a test process, and the inbox where everything the bar's
// threads post arrives, so that tests wait on the messages themselves.
#pragma once

#include "app/bar/bar.hpp"

#include <chrono>
#include <optional>

namespace pallwick::testing {

// Sets the poster on first use.
Receiver<mac::bar::BarMessage>& bar_inbox();

// The next message, none after `limit`.
std::optional<mac::bar::BarMessage>
next_bar_message(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Drops whatever earlier tests left behind.
void drain_bar_inbox();

} // namespace pallwick::testing
