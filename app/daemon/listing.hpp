// Start-up's first listing of the open windows: the accessibility events up to the answer to
// one barrier, waited for no longer than a deadline.
#pragma once

#include "app/ax/ax.hpp"
#include "app/client/channel.hpp"
#include "app/daemon/platform.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace pallwick::mac::daemon {

inline constexpr uint64_t listing_token = 1;
inline constexpr auto listing_limit = std::chrono::seconds(5);

// The events before `Synced` with `listing_token`, in arrival order (the answer itself is
// dropped). Past the deadline, or when the channel closes, it warns and gives what it has;
// later events stay in the channel.
std::vector<ax::Event> list_open_windows(Receiver<ax::Event>& events, Instant deadline);

} // namespace pallwick::mac::daemon
