/*
 * Exercises timers and signal sources on real run loops, with real waiting. Timers are started on
 * the current thread, which then runs its loop for a set time while a callback records what fired.
 * Sources are signalled from other threads to check that signals merge into one call and that a
 * waiting loop wakes up. Callbacks write to locals of the test, so those must outlive the timer or
 * source that refers to them.
 */
#include "app/services/runloop.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pallwick::mac::runloop::RunLoop;
using pallwick::mac::runloop::Source;
using pallwick::mac::runloop::Timer;

// Has no lock: the worker thread does the writing, and the test thread reads after joining it.
struct Firings {
    std::vector<std::thread::id> threads;
};

void count_firing(std::uintptr_t info) {
    reinterpret_cast<Firings*>(info)->threads.push_back(std::this_thread::get_id());
}

struct TimerCase {
    const char* name;
    uint32_t ms;
    bool repeat;
    std::chrono::milliseconds keep_for; // the timer is dropped after this much running
    std::chrono::milliseconds run_after_drop;
    size_t min_firings;
    size_t max_firings;
};

class TimerCases : public testing::TestWithParam<TimerCase> {};

// Runs on a thread of its own so the timer must use that thread's run loop, not the main one.
TEST_P(TimerCases, FiresOnItsThreadAndNeverAfterTheDrop) {
    const TimerCase& c = GetParam();
    Firings firings;
    std::thread::id worker_id;
    size_t at_drop = 0;
    std::thread worker([&] {
        worker_id = std::this_thread::get_id();
        const RunLoop loop = RunLoop::current();
        std::optional<Timer> timer =
            Timer::start(c.ms, c.repeat, reinterpret_cast<std::uintptr_t>(&firings), count_firing);
        // Inside a thread's lambda a failed assertion leaves just the lambda, so the checks after
        // the join still run, with zero firings.
        ASSERT_TRUE(timer);
        loop.run_for(c.keep_for);
        // The drop comes before the count is taken, and the loop then runs on, so a timer that was
        // still scheduled would raise the count above at_drop.
        timer.reset();
        at_drop = firings.threads.size();
        loop.run_for(c.run_after_drop);
    });
    worker.join();
    EXPECT_EQ(firings.threads.size(), at_drop) << "fired after it was dropped";
    EXPECT_GE(at_drop, c.min_firings);
    EXPECT_LE(at_drop, c.max_firings);
    for (const auto& id : firings.threads)
        EXPECT_EQ(id, worker_id);
}

// The repeating case fits at most ten 40 ms intervals into 430 ms, so 11 leaves one to spare, and
// the minimum of 2 allows for a slow machine. A repeat with a zero interval is expected to fire
// once.
INSTANTIATE_TEST_SUITE_P(
    Timers, TimerCases,
    testing::Values(TimerCase{"one_shot_fires_once", 150, false, 1000ms, 200ms, 1, 1},
                    TimerCase{"repeating_until_dropped", 40, true, 430ms, 200ms, 2, 11},
                    TimerCase{"dropped_before_firing", 150, false, 50ms, 300ms, 0, 0},
                    TimerCase{"dropped_repeating_before_firing", 100, true, 30ms, 300ms, 0, 0},
                    TimerCase{"zero_interval_repeat_fires_once", 0, true, 100ms, 100ms, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timer, OneShotFiresAboutItsIntervalAfterStart) {
    struct Stamp {
        std::chrono::steady_clock::time_point at;
    } stamp;
    const auto started = std::chrono::steady_clock::now();
    auto timer = Timer::start(150, false, reinterpret_cast<std::uintptr_t>(&stamp), [](auto info) {
        reinterpret_cast<Stamp*>(info)->at = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(timer);
    // Bounds are loose on purpose: a loaded machine may run the loop late, never early.
    const auto deadline = started + 2s;
    // The default time point means the timer has not fired yet. The deadline ends the loop if it
    // never does.
    while (stamp.at == std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() < deadline)
        RunLoop::current().run_once(100ms);
    EXPECT_GE(stamp.at - started, 150ms);
    EXPECT_LT(stamp.at - started, 1500ms);
}

TEST(Source, SignalsFromManyThreadsBeforeThePerformCoalesce) {
    const RunLoop loop = RunLoop::current();
    int performs = 0;
    auto source = Source::add(loop, [&] { ++performs; });
    ASSERT_TRUE(source);

    constexpr int senders = 8;
    // Holds the senders until all eight have started, so their 800 signals overlap; they must
    // still lead to one perform.
    std::latch go(senders);
    std::vector<std::jthread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, s = *source] {
            go.arrive_and_wait();
            for (int n = 0; n < 100; ++n) {
                s.signal();
                loop.wake();
            }
        });
    threads.clear(); // joins: every signal is in before the loop runs

    EXPECT_TRUE(loop.run_once(1000ms));
    EXPECT_EQ(performs, 1);
    EXPECT_FALSE(loop.run_once(50ms)) << "nothing was signalled again";
    EXPECT_EQ(performs, 1);

    // No wake is needed, because this same thread runs the loop next.
    source->signal();
    EXPECT_TRUE(loop.run_once(1000ms));
    EXPECT_EQ(performs, 2);
    // The callback refers to the local counter, and this thread's run loop lives on after the
    // test, so the source is taken off first.
    source->invalidate();
}

TEST(Source, WakesALoopWaitingOnAnotherThread) {
    std::atomic<bool> performed = false;
    std::optional<Source> source;
    std::optional<RunLoop> loop;
    std::latch ready(1);
    // Declared last so that it is joined before the source, loop and latch it uses are destroyed,
    // even when an assertion ends the test early.
    std::jthread owner([&] {
        loop = RunLoop::current();
        source = Source::add(*loop, [&] { performed = true; });
        ready.count_down();
        // Returns only when the signal arrives, long before the limit.
        loop->run_once(10000ms);
    });
    // The latch also makes the owner's writes to loop and source visible here.
    ready.wait();
    ASSERT_TRUE(source);
    source->signal();
    loop->wake();
    owner.join();
    EXPECT_TRUE(performed);
}

TEST(Source, SignallingAnInvalidatedSourceIsHarmless) {
    const RunLoop loop = RunLoop::current();
    int performs = 0;
    auto source = Source::add(loop, [&] { ++performs; });
    ASSERT_TRUE(source);
    source->invalidate();
    source->signal();
    loop.wake();
    EXPECT_FALSE(loop.run_once(50ms));
    EXPECT_EQ(performs, 0);
}

TEST(RunLoop, EachThreadHasItsOwnAndTheMainThreadIsTheMainOne) {
    EXPECT_TRUE(pallwick::mac::runloop::is_main_thread());
    const RunLoop main = RunLoop::current();
    std::optional<RunLoop> other, other_again;
    // Starts as true so that the check below passes only if the thread really stored false.
    bool other_is_main = true;
    std::jthread([&] {
        other = RunLoop::current();
        other_again = RunLoop::current();
        other_is_main = pallwick::mac::runloop::is_main_thread();
    }).join();
    EXPECT_FALSE(other_is_main);
    EXPECT_FALSE(*other == main);
    EXPECT_TRUE(*other == *other_again);
}

} // namespace
