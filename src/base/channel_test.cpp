/*
 * Exercises channels through their sender and receiver handles: ordering, disconnection from
 * either end, timeouts, capacity, handle counting and concurrent delivery. Where a second thread
 * is involved, it owns its own handle, and the expectations hold however the threads interleave.
 * Replacing a handle with an empty one is the usual way here to drop an end of the channel at a
 * chosen moment.
 */
#include "base/channel.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// Long enough never to fire on a loaded machine; a hang would show as this.
constexpr auto kBound = 10s;

TEST(Channel, KeepsOrderAndTellsEmptyFromDisconnected) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(tx.send(i));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rx.try_recv().value(), i);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    // Assignment swaps the old state into the by-value parameter, whose destructor then drops the
    // only sender.
    tx = Sender<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    // Disconnection satisfies the wait, so this returns without using up the bound.
    EXPECT_EQ(rx.recv_timeout(kBound).error(), RecvError::Disconnected);
}

TEST(Channel, ReceiverDrainsQueuedItemsBeforeDisconnected) {
    auto [tx, rx] = make_channel<std::string>();
    // The sender is moved, not copied: one left in the test body would keep the channel open, and
    // the loop would end in Timeout.
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i)
            tx.send(std::to_string(i));
    });  // the sender is destroyed when the thread ends
    std::vector<std::string> got;
    for (;;) {
        auto item = rx.recv_timeout(kBound);
        if (!item) {
            EXPECT_EQ(item.error(), RecvError::Disconnected);
            break;
        }
        got.push_back(*item);
    }
    producer.join();
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got.front(), "0");
    EXPECT_EQ(got.back(), "99");
}

TEST(Channel, RecvWaitsForAnItemFromAnotherThread) {
    auto [tx, rx] = make_channel<int>();
    // Whether the send or the receive comes first does not matter, because the wait checks the
    // queue before it sleeps.
    std::thread producer([tx = tx]() mutable { tx.send(7); });
    EXPECT_EQ(rx.recv_timeout(kBound).value(), 7);
    producer.join();
}

TEST(Channel, TimeoutsExpire) {
    auto [tx, rx] = make_channel<int>(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_timeout(20ms).error(), RecvError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    // A deadline already in the past gives Timeout instead of blocking.
    EXPECT_EQ(rx.recv_until(start - 1s).error(), RecvError::Timeout);

    // Fills the single slot, so the next two sends fail, one at once and one after its timeout.
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(tx.try_send(2).error(), SendError::Full);
    EXPECT_EQ(tx.send_timeout(3, 20ms).error(), SendError::Timeout);
    EXPECT_EQ(rx.try_recv().value(), 1);
    // Neither refused item, 2 or 3, was queued.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, BoundedSendBlocksUntilThereIsRoom) {
    auto [tx, rx] = make_channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::atomic<bool> sent{false};
    std::thread producer([&, tx = tx]() mutable {
        EXPECT_TRUE(tx.send(3));
        sent = true;
    });
    // Holds whether or not the producer has reached its send, because nothing has been received
    // yet.
    EXPECT_EQ(tx.try_send(4).error(), SendError::Full);
    EXPECT_FALSE(sent.load());  // the channel is still full
    // Frees the one slot the producer needs; without this receive the join below would hang.
    EXPECT_EQ(rx.recv().value(), 1);
    producer.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().value(), 3);
}

TEST(Channel, CapacityZeroActsAsOne) {
    auto [tx, rx] = make_channel<int>(0);
    EXPECT_TRUE(tx.try_send(1).has_value());
    EXPECT_EQ(tx.try_send(2).error(), SendError::Full);
}

TEST(Channel, LastReceiverGoneFailsSendsAndWakesBlockedSender) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::thread producer([tx = tx]() mutable { EXPECT_FALSE(tx.send(2)); });
    // The producer may be blocked in send or not yet there. Either way it gets false, because the
    // slot stays taken until the last receiver goes.
    rx = Receiver<int>();
    producer.join();
    EXPECT_FALSE(tx.send(3));
    EXPECT_EQ(tx.try_send(4).error(), SendError::Disconnected);
    EXPECT_EQ(tx.send_timeout(5, kBound).error(), SendError::Disconnected);
}

TEST(Channel, LastReceiverGoneReleasesQueuedItems) {
    // A request queued to a thread that has gone must not keep its reply channel open.
    auto [reply_tx, reply_rx] = make_channel<int>();
    auto [tx, rx] = make_channel<Sender<int>>();
    ASSERT_TRUE(tx.send(std::move(reply_tx)));
    // Destroys the queued Sender, which is the reply channel's last one since reply_tx was moved
    // into the queue.
    rx = Receiver<Sender<int>>();
    EXPECT_EQ(reply_rx.recv_timeout(kBound).error(), RecvError::Disconnected);
}

TEST(Channel, ClonesCountOnBothSides) {
    auto [tx, rx] = make_channel<int>();
    {
        Sender<int> tx2 = tx;
        Receiver<int> rx2 = rx;
        // From here tx2 alone keeps the sender count above zero.
        tx = Sender<int>();
        EXPECT_TRUE(tx2.send(1));
        EXPECT_EQ(rx2.try_recv().value(), 1);  // clones share one queue
        // Left in the queue on purpose: rx is still a receiver after rx2 goes, so the item
        // survives the block.
        EXPECT_TRUE(tx2.send(2));
    }
    // tx2 gone too: rx drains, then sees the disconnect.
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);

    auto [tx3, rx3] = make_channel<int>();
    Receiver<int> rx4 = rx3;
    rx3 = Receiver<int>();
    EXPECT_TRUE(tx3.send(1));  // one receiver left
    rx4 = Receiver<int>();
    EXPECT_FALSE(tx3.send(2));
}

TEST(Channel, MovedFromHandlesAreDisconnectedAndSafe) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> tx2 = std::move(tx);
    Receiver<int> rx2 = std::move(rx);
    EXPECT_FALSE(tx.send(1));                                   // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);  // NOLINT
    Sender<int> tx3 = std::move(tx);                            // moving a moved-from handle
    Receiver<int> rx3 = rx;                                     // copying one
    EXPECT_EQ(rx3.recv().error(), RecvError::Disconnected);
    // The by-value parameter is a copy, so the sender count goes from 1 to 2 and back to 1, never
    // touching 0.
    tx2 = tx2;  // self-assignment keeps the count
    EXPECT_TRUE(tx2.send(1));
    EXPECT_EQ(rx2.try_recv().value(), 1);
    tx2 = std::move(tx3);  // the last real sender replaced by an empty one
    EXPECT_EQ(rx2.try_recv().error(), RecvError::Disconnected);
}

// A unique_ptr cannot be copied, so this compiles only while send and receive move the item all
// the way through.
TEST(Channel, MoveOnlyItems) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>(4);
    ASSERT_TRUE(tx.send(std::make_unique<int>(5)));
    EXPECT_EQ(*rx.recv().value(), 5);
}

// Many producers and consumers: every item arrives exactly once, bounded or not.
TEST(Channel, EveryItemDeliveredExactlyOnce) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 2000;
    // In this loop 0 selects the unbounded overload; passed to make_channel it would mean a
    // capacity of 1.
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{16}}) {
        SCOPED_TRACE(capacity);
        auto [tx, rx] = capacity == 0 ? make_channel<int>() : make_channel<int>(capacity);
        // One counter per item: item 5 of producer 2 is 2 * 2000 + 5 = 4005, and 4005 / 2000 gives
        // the producer back.
        std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p)
            threads.emplace_back([p, tx = tx]() mutable {
                for (int i = 0; i < kPerProducer; ++i)
                    ASSERT_TRUE(tx.send(p * kPerProducer + i));
            });
        // The producers hold their copies already. Keeping this one would make the consumers end
        // in Timeout instead of Disconnected.
        tx = Sender<int>();
        for (int c = 0; c < kConsumers; ++c)
            threads.emplace_back([&seen, rx = rx]() mutable {
                // Starts below the smallest item, which is 0 from producer 0.
                int last_of[kProducers] = {-1, -1, -1, -1};
                for (;;) {
                    auto item = rx.recv_timeout(kBound);
                    if (!item) {
                        EXPECT_EQ(item.error(), RecvError::Disconnected);
                        return;
                    }
                    // Items of one producer reach one consumer in their order.
                    const int producer = *item / kPerProducer;
                    EXPECT_GT(*item, last_of[producer]);
                    last_of[producer] = *item;
                    seen[static_cast<std::size_t>(*item)].fetch_add(1);
                }
            });
        // Dropped only after the consumers have copied it, so the receiver count cannot reach zero
        // while they still run.
        rx = Receiver<int>();
        for (auto& t : threads)
            t.join();
        int wrong = 0;
        // Catches both a lost item (count 0) and a repeated one (count 2 or more).
        for (auto& count : seen)
            wrong += count.load() != 1;
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace vesk::base
