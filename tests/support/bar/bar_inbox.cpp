/*
 * Hands the sending end of one channel to the bar and keeps the receiving end in a function-local
 * static, which the two readers below share.
 */
#include "tests/support/bar/bar_inbox.hpp"

namespace pallwick::testing {

Receiver<mac::bar::BarMessage>& bar_inbox() {
    static auto inbox = [] {
        auto [sender, receiver] = make_channel<mac::bar::BarMessage>();
        const auto loop = mac::runloop::RunLoop::current();
        // The callback is empty because messages are taken from the channel itself, not by the
        // loop.
        auto source = mac::runloop::Source::add(loop, [] {});
        mac::bar::set_poster({std::move(sender), loop, *source});
        return std::move(receiver);
    }();
    return inbox;
}

std::optional<mac::bar::BarMessage> next_bar_message(std::chrono::milliseconds limit) {
    auto message = bar_inbox().recv_timeout(limit);
    if (!message) return std::nullopt;
    return std::move(*message);
}

void drain_bar_inbox() {
    while (bar_inbox().try_recv()) {
    }
}

} // namespace pallwick::testing
