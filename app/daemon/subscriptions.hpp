// The state's subscribers: each is handed the state's text when it changes, and a newcomer the
// last one at once.
#pragma once

#include "app/client/slot.hpp"
#include "core/protocol.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pallwick::mac::daemon {

class Subscriptions {
  public:
    void add(std::shared_ptr<slot::Slot> slot);
    // Drops the subscribers that went away.
    void prune();
    // Hands every subscriber the state's text when it changed. `view` is asked only while
    // someone listens.
    template <class View> void publish(View&& view) {
        prune();
        if (slots_.empty()) {
            forget();
            return;
        }
        send(std::forward<View>(view)());
    }

    std::size_t size() const { return slots_.size(); }
    // What was sent last; null while nobody listens.
    const slot::Slot::Value& last() const { return state_; }

  private:
    void forget();
    void send(StateView view);

    std::vector<std::shared_ptr<slot::Slot>> slots_;
    slot::Slot::Value state_;
    std::optional<StateView> view_; // what `state_` was written from
};

} // namespace pallwick::mac::daemon
