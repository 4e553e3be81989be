// Unbounded multi-producer, single-consumer channel between threads.
// Senders are copied freely (one copy per producing thread); the channel closes for the
// receiver once every sender is gone, and for senders once the receiver is gone or closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pallwick {

enum class RecvError {
    empty,   // nothing queued right now (try_recv only)
    timeout, // nothing arrived before the deadline
    closed,  // nothing queued and nothing can arrive any more
};

namespace detail {

template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_open = true;

    bool drained() const { return queue.empty() && senders == 0; }
};

} // namespace detail

template <class T> class Sender;
template <class T> class Receiver;
template <class T> std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T> class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        if (!state_) return;
        const std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { close(); }

    // False when the receiver is gone or closed; the value is dropped then.
    bool send(T value) const {
        if (!state_) return false;
        {
            const std::lock_guard lock(state_->mutex);
            if (!state_->receiver_open) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    // Gives up this sender's share early, as destroying it would.
    void close() {
        const auto state = std::exchange(state_, nullptr);
        if (!state) return;
        bool last = false;
        {
            const std::lock_guard lock(state->mutex);
            last = --state->senders == 0;
        }
        if (last) state->ready.notify_all();
    }

    bool is_closed() const {
        if (!state_) return true;
        const std::lock_guard lock(state_->mutex);
        return !state_->receiver_open;
    }

  private:
    template <class U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> class Receiver {
  public:
    Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for a value; empty once every sender is gone and the queue is drained.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        if (state_->queue.empty())
            return std::unexpected(state_->senders == 0 ? RecvError::closed : RecvError::empty);
        return *take(lock);
    }

    template <class Clock, class Duration>
    std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        const bool woke = state_->ready.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!woke) return std::unexpected(RecvError::timeout);
        if (state_->queue.empty()) return std::unexpected(RecvError::closed);
        return *take(lock);
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // Refuses further sends and drops what is queued, so values that carry the sending
    // end of another channel (a reply channel) release it and their waiters learn of it.
    void close() {
        const auto state = std::exchange(state_, nullptr);
        if (!state) return;
        std::deque<T> dropped;
        {
            const std::lock_guard lock(state->mutex);
            state->receiver_open = false;
            dropped.swap(state->queue);
        }
        // `dropped` dies here, outside the lock: its values may own senders of this channel.
    }

  private:
    template <class U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> take(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        lock.unlock();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace pallwick
