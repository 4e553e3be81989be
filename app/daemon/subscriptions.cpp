#include "app/daemon/subscriptions.hpp"

namespace pallwick::mac::daemon {

void Subscriptions::add(std::shared_ptr<slot::Slot> slot) {
    if (state_) slot->publish(state_);
    slots_.push_back(std::move(slot));
}

void Subscriptions::prune() {
    slot::prune_subscribers(slots_);
}

void Subscriptions::forget() {
    state_.reset();
    view_.reset();
}

void Subscriptions::send(StateView view) {
    // The text is a pure function of the view, so an equal view spares writing it out.
    if (state_ && view_ == view) return;
    std::string text = write_state_view(view);
    view_ = std::move(view);
    if (state_ && *state_ == text) return;
    auto shared = std::make_shared<const std::string>(std::move(text));
    for (const auto& subscriber : slots_)
        subscriber->publish(shared);
    state_ = std::move(shared);
}

} // namespace pallwick::mac::daemon
