/*
 * Collects events from the channel one by one, every wait sharing one fixed deadline, until the
 * matching barrier answer ends the loop.
 */
#include "app/daemon/listing.hpp"

#include "app/client/logging.hpp"

#include <utility>
#include <variant>

namespace pallwick::mac::daemon {

std::vector<ax::Event> list_open_windows(Receiver<ax::Event>& events, Instant deadline) {
    std::vector<ax::Event> kept;
    for (;;) {
        auto event = events.recv_until(deadline);
        if (!event) {
            static const auto log = logging::logger("pallwick_app::mac::daemon");
            log->warn("listing the open windows took over 5 s; carrying on with what's known");
            return kept;
        }
        const auto* synced = std::get_if<ax::Event::Synced>(&event->value);
        // A `Synced` with any other token is kept like an ordinary event, and the loop goes on.
        if (synced && synced->token == listing_token) return kept;
        kept.push_back(std::move(*event));
    }
}

} // namespace pallwick::mac::daemon
