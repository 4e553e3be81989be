// The numbered timers on the real main run loop: firing queues a timer event for the next
// batch, and starting an id again replaces its timer.
#include "app/daemon/queue.hpp"
#include "app/daemon/timers.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <gtest/gtest.h>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;

// Fires timers on the thread's real run loop and records what reaches the daemon. The wake target
// ties the loop to a source whose callback is perform, and the scripted batch handler stores each
// event except EndOfBatch with the time it was handled. Tests start timers, run the loop for a
// bounded time and then read what was seen.
class Timers : public ::testing::Test {
  protected:
    testing::DaemonRig rig;
    std::vector<std::pair<Event, Clock::time_point>> seen;
    runloop::RunLoop loop = runloop::RunLoop::current();
    std::optional<runloop::Source> source = runloop::Source::add(loop, perform);

    void SetUp() override {
        ASSERT_TRUE(source);
        rig.scripted->handle_batch = [this](Daemon&, std::vector<Event>& events,
                                            std::vector<Reply>&) {
            for (const Event& e : events)
                if (!std::holds_alternative<Event::EndOfBatch>(e.value))
                    seen.emplace_back(e, Clock::now());
        };
        rig.install();
        set_wake_target(loop, *source);
    }
    void TearDown() override {
        // These are the ids the tests start for real. They are cancelled before the source goes,
        // so a test that fails midway leaves no timer on the loop.
        for (const auto id : {timer_id::new_windows, timer_id::drag})
            cancel_timer(id);
        source->invalidate();
        take_daemon();
    }
};

TEST_F(Timers, StartingAnIdTwiceFiresOnceAfterTheSecondStart) {
    start_timer(timer_id::new_windows, 150, false);
    // 50 ms leaves the first timer pending. If the second start did not replace it, it would fire
    // about 100 ms later, under the 150 ms lower bound.
    loop.run_for(50ms);
    start_timer(timer_id::new_windows, 150, false);
    const auto second = Clock::now();
    while (seen.empty() && Clock::now() - second < 5s)
        loop.run_once(1s);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, Event{Event::Timer{timer_id::new_windows}});
    EXPECT_GE(seen[0].second - second, 150ms);
    EXPECT_LT(seen[0].second - second, 1500ms) << "far later than asked";
    // Twice the interval, long enough for a repeating timer to show itself.
    loop.run_for(300ms);
    EXPECT_EQ(seen.size(), 1u) << "the replaced timer fired too, or the one-shot repeated";
}

TEST_F(Timers, CancelledAndTakenTimersNeverFire) {
    start_timer(timer_id::drag, 20, true);
    EXPECT_TRUE(take_timer(timer_id::drag).has_value());
    EXPECT_FALSE(take_timer(timer_id::drag).has_value());
    start_timer(timer_id::new_windows, 20, false);
    cancel_timer(timer_id::new_windows);
    cancel_timer(timer_id::verify); // never started: nothing happens
    // Six times the 20 ms interval, so a timer still alive would have fired.
    loop.run_for(120ms);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Timers, ATimerThatCouldNotBeMadeIsLoggedAndAbsent) {
    testing::LogCapture log("pallwick_app::mac::daemon");
    keep_timer(timer_id::restore, std::nullopt);
    EXPECT_FALSE(take_timer(timer_id::restore).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error couldn't start timer 5"});
}

} // namespace
} // namespace pallwick::mac::daemon
