// The batch frame: queue order, the end-of-batch marker, the re-entrancy guard, slow-batch
// accounting, recovery from a panic, replies, and quitting on a signal.
#include "app/client/logging.hpp"
#include "app/daemon/queue.hpp"
#include "app/services/signals.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/client/log_capture.hpp"
#include "tests/support/daemon/fake_platform.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace pallwick::mac::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonRig;
using testing::LogCapture;

// A rig whose Daemon sits in the main thread's cell for the test's length.
class Frame : public ::testing::Test {
  protected:
    DaemonRig rig;
    // Kept as a plain pointer, so that the tests can still reach the Daemon once install() has put
    // it in the cell.
    Daemon* daemon = rig.daemon;
    std::vector<std::vector<Event>> batches;

    void SetUp() override {
        // The events are copied, because the vector belongs to the running batch.
        rig.scripted->handle_batch = [this](Daemon&, std::vector<Event>& events,
                                            std::vector<Reply>&) { batches.push_back(events); };
        // Until this call drain_batch() finds no Daemon and handles nothing.
        rig.install();
    }
    // Empties the cell again, so the next test in this process does not meet a Daemon whose rig is
    // gone.
    void TearDown() override { take_daemon(); }
};

TEST_F(Frame, EventsInPostingOrderThenTheEndOfBatch) {
    post(Event{Event::Hotkey{4, false}});
    post(Event{Event::Timer{3}});
    std::vector<Reply> replies;
    EXPECT_FALSE(drain_batch(replies));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<Event>{Event{Event::Hotkey{4, false}},
                                              Event{Event::Timer{3}}, Event{Event::EndOfBatch{}}}));
    // Nothing was posted since, yet a batch still runs and carries the marker alone.
    EXPECT_FALSE(drain_batch(replies));
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], std::vector<Event>{Event{Event::EndOfBatch{}}});
}

// Icons land on a thread of their own; what it posts is the main thread's to take.
TEST_F(Frame, AnEventPostedOnAnotherThreadReachesTheNextBatch) {
    // Joined before the batch is drained, so the event is certain to be in the queue and the test
    // does not depend on timing.
    std::thread([] { post(Event{Event::AppsChanged{}}); }).join();
    std::vector<Reply> replies;
    drain_batch(replies);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0],
              (std::vector<Event>{Event{Event::AppsChanged{}}, Event{Event::EndOfBatch{}}}));
}

TEST_F(Frame, ANestedBatchReturnsAtOnceAndItsEventsWait) {
    rig.scripted->handle_batch = [this](Daemon&, std::vector<Event>& events, std::vector<Reply>&) {
        batches.push_back(events);
        // Only the first batch posts and nests; without this the second would do the same again.
        if (batches.size() > 1) return;
        post(Event{Event::AppsChanged{}});
        std::vector<Reply> inner;
        // Both ways in are tried from inside a batch, the direct call and the run loop's callback.
        // Neither may reach the handler, or batches would grow to two before the outer call
        // returns.
        EXPECT_FALSE(drain_batch(inner));
        perform();
    };
    std::vector<Reply> replies;
    drain_batch(replies);
    ASSERT_EQ(batches.size(), 1u);
    drain_batch(replies);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].front(), Event{Event::AppsChanged{}});
    // The refused calls are not counted as batches.
    EXPECT_EQ(daemon->session.batch_stats.batches, 2u);
}

TEST_F(Frame, OnlyBatchesOverFiftyMillisecondsAreSlow) {
    LogCapture log("pallwick_app::mac::daemon");
    for (const auto took : {50ms, 51ms}) {
        rig.scripted->handle_batch = [&](Daemon& d, std::vector<Event>&, std::vector<Reply>&) {
            // The rig's clock is moved while the batch runs, so a batch takes exactly this long.
            // 50 ms is still in order and 51 ms is slow; the total counts both, 50 + 51 = 101.
            rig.platform.advance(took);
            (void)d;
        };
        std::vector<Reply> replies;
        drain_batch(replies);
    }
    EXPECT_EQ(daemon->session.batch_stats.batches, 2u);
    EXPECT_EQ(daemon->session.batch_stats.slow, 1u);
    EXPECT_EQ(daemon->session.batch_stats.slowest, 51ms);
    EXPECT_EQ(daemon->session.batch_stats.total, 101ms);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning a batch took 51 ms"});
}

TEST_F(Frame, RepliesGoOutInOrderPastAGoneClient) {
    auto [gone_tx, gone_rx] = make_channel<Response>();
    auto [kept_tx, kept_rx] = make_channel<Response>();
    // The first client hangs up before its answer is sent. That failure must not keep the replies
    // behind it from going out.
    gone_rx.close();
    std::vector<Reply> replies;
    replies.push_back(Reply{gone_tx, std::unexpected(std::string("nobody hears this"))});
    replies.push_back(Reply{kept_tx, std::unexpected(std::string("bad"))});
    // A result without a value becomes the plain ok reply.
    replies.push_back(Reply{kept_tx, std::optional<json::Value>{}});
    send_replies(replies);
    EXPECT_EQ(kept_rx.try_recv(), reply_error("bad"));
    EXPECT_EQ(kept_rx.try_recv(), reply_ok());
}

// Through the real run loop: the panic is caught, every window is placed again, and the wake
// that follows runs another batch at once.
TEST_F(Frame, APanickingBatchRecoversAndAnotherFollows) {
    rig.set_displays({{"A", "A", {"A"}, {0, 0, 1000, 800}, {0, 0, 1000, 800}, true}});
    rig.manage(7, 0);
    daemon->apply();
    // Window 7 is placed and its request taken, so an ordinary apply() would have nothing more to
    // send. A SetFrame at the end can then come only from the recovery.
    rig.ax->take();

    rig.scripted->handle_batch = [this](Daemon&, std::vector<Event>& events, std::vector<Reply>&) {
        batches.push_back(events);
        // Only the first batch fails, so the second shows that the loop goes on working.
        if (batches.size() == 1) logging::panic("scripted failure");
    };
    auto source = runloop::Source::add(runloop::RunLoop::current(), perform);
    ASSERT_TRUE(source);
    // The wake needs to know the loop and the source, so the target is set before wake() is
    // called.
    set_wake_target(runloop::RunLoop::current(), *source);
    LogCapture log("pallwick_app::mac::daemon");
    wake();
    const auto loop = runloop::RunLoop::current();
    // Ends as soon as two batches have run, and after at most 100 passes of 100 ms, so a lost wake
    // fails the test without hanging it.
    for (int i = 0; i < 100 && batches.size() < 2; ++i)
        loop.run_once(100ms);
    // Taken out of the loop here, because the loop belongs to the thread and outlasts this test.
    source->invalidate();

    EXPECT_EQ(batches.size(), 2u);
    // The batch that failed is counted as well.
    EXPECT_EQ(daemon->session.batch_stats.batches, 2u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "error recovered from a panic; repairing state and placing every "
                               "window again"});
    // The tile was sent its frame again.
    const auto sent = rig.ax->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with("SetFrame 7 ")) << sent[0];
}

TEST(FrameSignal, SigtermRepliesThenShutsDownAndExitsZero) {
    testing::TempDir dir("pallwick-quit");
    const auto marker = dir.path() / "order";
    // Run in a child, since quitting ends the whole process. The parent learns the outcome from
    // the exit code and the marker file.
    const auto result = testing::run_in_child([&] {
        DaemonRig rig;
        auto [reply_tx, reply_rx] = make_channel<Response>();
        std::vector<std::string> order;
        rig.scripted->handle_batch = [&](Daemon& d, std::vector<Event>& events,
                                         std::vector<Reply>& replies) {
            for (const Event& e : events)
                if (std::holds_alternative<Event::Quit>(e.value)) {
                    d.session.quit = true;
                    replies.push_back(Reply{reply_tx, std::optional<json::Value>{}});
                }
        };
        rig.scripted->shutdown = [&](Daemon&) {
            // The reply must already be in the channel when the shutdown starts, or the client
            // would never hear it.
            order.push_back(reply_rx.try_recv() ? "replied" : "no reply");
            order.push_back("shutdown");
            std::string text;
            for (const auto& step : order)
                text += step + "\n";
            testing::write_file(marker, text);
            // Removed by hand, because the process ends from inside the loop and the rig's
            // destructor does not run.
            std::filesystem::remove_all(rig.dir.path());
        };
        rig.install();
        const auto loop = runloop::RunLoop::current();
        auto source = runloop::Source::add(loop, perform);
        set_wake_target(loop, *source);
        // The handler has to be in place before the signal is sent, as an unhandled SIGTERM would
        // kill the child. Code 3 tells a failed watch apart from code 4 below, where the loop ran
        // out its 10 seconds.
        if (!signals::watch(note_signal)) std::_Exit(3);
        ::kill(::getpid(), SIGTERM);
        loop.run_for(10s);
        std::_Exit(4); // the perform should have ended the process
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(testing::read_file(marker), "replied\nshutdown\n");
}

// There is no rig here, so neither a Daemon nor a wake target was set by this test. Both calls
// must simply return.
TEST(FrameWake, BeforeStartUpDoesNothing) {
    wake();
    std::vector<Reply> replies;
    EXPECT_FALSE(drain_batch(replies)); // no Daemon in the cell
}

} // namespace
} // namespace pallwick::mac::daemon
