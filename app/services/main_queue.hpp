// The skeleton of a long-running program's main thread: other threads reach it by signalling
// one run-loop source, whose perform takes everything waiting as one batch, with the main
// thread's state lent to that batch alone.
#pragma once

#include "app/services/runloop.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace pallwick::mac::main_queue {

// The main run loop and the source whose perform runs a batch.
struct Target {
    runloop::RunLoop loop;
    runloop::Source source;
};

// Any thread: marks the source ready and wakes the loop, so a sleeping loop sees it.
inline void signal(const runloop::RunLoop& loop, const runloop::Source& source) {
    source.signal();
    loop.wake();
}

// A value start-up sets and any thread reads: the way to the main thread. A value once set is
// never freed, so a thread that posts while the process exits never meets a freed one.
template <class T> class Published {
  public:
    // Replaces the value.
    void set(T value) { store(std::move(value), true); }
    // False, dropping `value`, when one is set already.
    bool set_once(T value) { return store(std::move(value), false); }
    // Any thread; null until set.
    const T* get() const { return current_.load(std::memory_order_acquire); }

  private:
    bool store(T value, bool replace) {
        const std::lock_guard lock(setting_);
        if (!replace && current_.load(std::memory_order_acquire)) return false;
        auto& values = kept();
        values.push_back(std::move(value));
        current_.store(&values.back(), std::memory_order_release);
        return true;
    }
    // Reachable for the whole process and never destroyed; a deque keeps earlier values where
    // they are.
    static std::deque<T>& kept() {
        static auto& values = *std::make_unique<std::deque<T>>().release();
        return values;
    }

    std::atomic<const T*> current_{nullptr};
    std::mutex setting_;
};

// The main thread's state, lent to one batch at a time; keep one per thread (thread_local).
template <class State> class Cell {
  public:
    void install(std::unique_ptr<State> state) { state_ = std::move(state); }
    // Null while a batch has the state.
    std::unique_ptr<State> take() { return lent_ ? nullptr : std::move(state_); }
    // True while a batch has the state: a perform now is a nested run of the loop.
    bool lent() const { return lent_; }

    // What `batch` returns, run on the state; none when nothing is installed or a batch has
    // the state already. The state is given back however the batch ends.
    template <class F> std::optional<std::invoke_result_t<F&, State&>> lend(F&& batch) {
        if (lent_ || !state_) return std::nullopt;
        const Lending lending(lent_);
        return batch(*state_);
    }

  private:
    class Lending {
      public:
        explicit Lending(bool& flag) : flag_(flag) { flag_ = true; }
        ~Lending() { flag_ = false; }
        Lending(const Lending&) = delete;
        Lending& operator=(const Lending&) = delete;

      private:
        bool& flag_;
    };

    std::unique_ptr<State> state_;
    bool lent_ = false;
};

} // namespace pallwick::mac::main_queue
