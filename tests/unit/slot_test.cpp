/*
 * Checks a slot that hands values from a publisher to a reader and holds one at a time. Publishing
 * replaces a value not yet taken, and next() takes the held one or waits for a publish or a close.
 * A null result means closed with nothing left, which is how reading loops end. Either side may
 * close, and a publisher then prunes closed slots from its list.
 */
#include "app/client/slot.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using pallwick::slot::prune_subscribers;
using pallwick::slot::Slot;

namespace {

Slot::Value text(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

} // namespace

TEST(Slot, KeepsOnlyTheNewestValueAndSharesItsBytes) {
    Slot slot;
    slot.publish(text("one"));
    slot.publish(text("two"));
    const auto third = text("three");
    slot.publish(third);
    const auto got = slot.next();
    // This compares pointers, so an equal string at another address would fail.
    EXPECT_EQ(got, third) << "the same shared text, not a copy";
    // Closed first, because next() on an open, empty slot would wait forever here.
    slot.close();
    EXPECT_EQ(slot.next(), nullptr);
}

TEST(Slot, ValueHeldAtCloseIsDeliveredThenNone) {
    Slot slot;
    slot.publish(text("last"));
    slot.close();
    slot.close();
    EXPECT_EQ(*slot.next(), "last");
    EXPECT_EQ(slot.next(), nullptr);
    slot.publish(text("after"));
    EXPECT_EQ(*slot.next(), "after") << "publishing on a closed slot still stores";
    EXPECT_EQ(slot.next(), nullptr);
}

TEST(Slot, ClosingFromEitherSideEndsTheOther) {
    // Publisher closes: the waiting reader returns none.
    auto slot = std::make_shared<Slot>();
    // The pause lets the reader start waiting first. Should the close win the race, next() still
    // returns null.
    std::jthread closer([slot] {
        std::this_thread::sleep_for(20ms);
        slot->close();
    });
    EXPECT_EQ(slot->next(), nullptr);

    // Reader closes (its socket failed): the publisher's prune drops the slot.
    auto reader_side = std::make_shared<Slot>();
    std::vector<std::shared_ptr<Slot>> subscribers{reader_side};
    std::jthread reader([reader_side] { reader_side->close(); });
    reader.join();
    EXPECT_TRUE(subscribers.front()->is_closed());
    prune_subscribers(subscribers);
    EXPECT_TRUE(subscribers.empty());
}

TEST(Slot, ReaderTakesValuesAcrossThreads) {
    auto slot = std::make_shared<Slot>();
    std::jthread writer([slot] {
        for (int i = 1; i <= 1000; ++i)
            slot->publish(text(std::to_string(i)));
        slot->close();
    });
    int last = 0;
    // The reader may skip numbers, say from 3 to 250, but 1000 can't be lost: nothing is published
    // after it and close keeps the held value.
    while (auto value = slot->next()) {
        const int n = std::stoi(*value);
        EXPECT_GT(n, last) << "values never go backwards";
        last = n;
    }
    EXPECT_EQ(last, 1000) << "the final value always arrives";
}

TEST(Slot, PruneKeepsOpenSlotsInOrder) {
    std::vector<std::shared_ptr<Slot>> empty;
    prune_subscribers(empty);
    EXPECT_TRUE(empty.empty());

    std::vector<std::shared_ptr<Slot>> slots;
    for (int i = 0; i < 4; ++i)
        slots.push_back(std::make_shared<Slot>());
    slots[1]->close();
    slots[3]->close();
    // A copy of the list gives each slot two owners, so pruning must bring the closed ones back to
    // a count of 1.
    auto list = slots;
    prune_subscribers(list);
    EXPECT_EQ(list, (std::vector{slots[0], slots[2]}));
    EXPECT_EQ(slots[1].use_count(), 1) << "the list let go of the closed slots";
}
