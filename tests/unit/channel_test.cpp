/*
 * Puts the channel through real threads: order per producer, waiting, timeouts and closing from
 * either end. A receiver sees `closed` once the queue is empty and the last copy of the sender is
 * closed or destroyed, so the tests take care over who still holds a copy.
 */
#include "app/client/channel.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using pallwick::make_channel;
using pallwick::RecvError;
using pallwick::Sender;

TEST(Channel, ManyProducersKeepEachOnesOrderAndCloseWhenAllAreGone) {
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    // Declared after both channel ends, so the threads are joined before the ends are destroyed.
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([p, sender = tx] {
            for (int i = 0; i < per_producer; ++i)
                ASSERT_TRUE(sender.send({p, i}));
        });
    // The threads hold copies of their own. If this one stayed open, the receive loop below would
    // wait forever after the last value.
    tx.close();

    // `next[p]` is the number expected next from producer p. Values of different producers may mix
    // freely, but each producer's must count up from 0 without a gap.
    std::vector<int> next(producers, 0);
    int received = 0;
    while (auto value = rx.recv()) {
        auto [p, i] = *value;
        EXPECT_EQ(i, next[p]++) << "producer " << p;
        ++received;
    }
    EXPECT_EQ(received, producers * per_producer);
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Channel, TryAndTimedReceiveTellEmptyTimeoutAndClosedApart) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
    EXPECT_EQ(rx.recv_timeout(20ms).error(), RecvError::timeout);

    std::jthread late([sender = tx] {
        std::this_thread::sleep_for(30ms);
        sender.send(7);
    });
    EXPECT_EQ(rx.recv_timeout(10s).value(), 7);

    tx.send(8);
    tx.close();
    // The thread's copy of the sender is gone once it has been joined, so no sender is left when
    // `closed` is expected.
    late.join();
    EXPECT_EQ(rx.try_recv().value(), 8) << "values queued before the close still arrive";
    EXPECT_EQ(rx.recv_timeout(10s).error(), RecvError::closed);
    EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, WaitingReceiverWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = make_channel<int>();
    // `mutable` lets the lambda close the sender it owns. `tx` is moved in, not copied, so this is
    // the last sender.
    std::jthread dropper([sender = std::move(tx)]() mutable {
        // Gives the receiver time to be asleep in `recv` before the close comes.
        std::this_thread::sleep_for(20ms);
        sender.close();
    });
    EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, DroppedReceiverRefusesSendsAndReleasesQueuedReplyChannels) {
    auto [inbox_tx, inbox_rx] = make_channel<Sender<int>>();
    auto [reply_tx, reply_rx] = make_channel<int>();
    // The queued message now owns the one sender of the reply channel, so discarding the message
    // closes that channel.
    ASSERT_TRUE(inbox_tx.send(std::move(reply_tx)));
    EXPECT_FALSE(inbox_tx.is_closed());

    inbox_rx.close();
    EXPECT_TRUE(inbox_tx.is_closed());
    auto [other_tx, other_rx] = make_channel<int>();
    EXPECT_FALSE(inbox_tx.send(std::move(other_tx)));
    // The queued reply sender died with the inbox: its waiter learns at once.
    EXPECT_EQ(reply_rx.recv_timeout(10s).error(), RecvError::closed);
}

TEST(Channel, CarriesMoveOnlyValues) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>();
    // A `unique_ptr` can't be copied, so this compiles only if the channel moves values all the
    // way through.
    tx.send(std::make_unique<int>(5));
    EXPECT_EQ(*rx.recv().value(), 5);
}
