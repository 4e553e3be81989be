// Hands the newest of a series of values from one thread to one reader thread; values the
// reader was too slow to take are dropped, so a producer never waits for a slow consumer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pallwick::slot {

class Slot {
  public:
    // Shared and immutable, so one text published to many slots is never copied.
    using Value = std::shared_ptr<const std::string>;

    // Replaces any unread value, even on a closed slot. Never blocks beyond the lock.
    void publish(Value value);

    // Waits for a value and takes it out; null once the slot is closed and empty.
    Value next();
    // As next(), but null also when no value comes within `limit`.
    Value next_for(std::chrono::milliseconds limit);

    // Wakes the reader; a value already held is still delivered. Closing twice is harmless.
    void close();

    bool is_closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    Value value_;
    bool closed_ = false;
};

// Drops the closed slots from a subscriber list, keeping the order of the rest.
void prune_subscribers(std::vector<std::shared_ptr<Slot>>& subscribers);

} // namespace pallwick::slot
