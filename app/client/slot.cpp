/*
 * One mutex guards the value and the closed flag; publish and close change them under it and then
 * wake the reader, which takes the value out as it leaves.
 */
#include "app/client/slot.hpp"

#include <algorithm>
#include <utility>

namespace pallwick::slot {

void Slot::publish(Value value) {
    {
        const std::lock_guard lock(mutex_);
        value_.swap(value);
    }
    ready_.notify_one();
    // `value` now holds the unread older text; it is released here, outside the lock.
}

Slot::Value Slot::next() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a publish or close that came earlier is not
    // missed; a value held at closing goes out before null.
    ready_.wait(lock, [&] { return value_ != nullptr || closed_; });
    return std::exchange(value_, nullptr);
}

Slot::Value Slot::next_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return value_ != nullptr || closed_; });
    return std::exchange(value_, nullptr);
}

void Slot::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

bool Slot::is_closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

void prune_subscribers(std::vector<std::shared_ptr<Slot>>& subscribers) {
    std::erase_if(subscribers, [](const auto& slot) { return !slot || slot->is_closed(); });
}

} // namespace pallwick::slot
