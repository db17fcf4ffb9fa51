/*
 * Tests waiting on several channels: which index is reported, that reporting takes nothing from a
 * queue, and that sends, disconnects and deadlines end a wait. Some tests act from a second thread
 * while the main one selects. The long bound on the timed waits turns a missed wake-up into a
 * failed check instead of a hang.
 */
#include "base/select.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;

TEST(Select, PicksTheReadyReceiverFirstInArgumentOrder) {
    auto [int_tx, int_rx] = make_channel<int>();
    auto [text_tx, text_rx] = make_channel<std::string>(1);
    ASSERT_TRUE(text_tx.send("a"));
    EXPECT_EQ(select_timeout(kBound, int_rx, text_rx), 1u);
    ASSERT_TRUE(int_tx.send(1));
    EXPECT_EQ(select_timeout(kBound, int_rx, text_rx), 0u);  // both ready: the first
    EXPECT_EQ(select(text_rx, int_rx), 0u);
    // Readiness does not consume anything.
    EXPECT_EQ(text_rx.try_recv().value(), "a");
    EXPECT_EQ(int_rx.try_recv().value(), 1);
}

TEST(Select, TimesOutAtTheDeadline) {
    auto [a_tx, a_rx] = make_channel<int>();
    auto [b_tx, b_rx] = make_channel<double>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(select_timeout(20ms, a_rx, b_rx).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    // This deadline has already passed and nothing is ready, so the result is nullopt.
    EXPECT_FALSE(select_until(start - 1s, a_rx, b_rx).has_value());
}

TEST(Select, WakesWhenAnotherThreadSendsOrDisconnects) {
    auto [a_tx, a_rx] = make_channel<int>();
    auto [b_tx, b_rx] = make_channel<int>();
    // The thread sends on a copy; the outer b_tx keeps the channel connected, so index 1 can only
    // mean the item.
    std::thread sender([b_tx = b_tx]() mutable { b_tx.send(1); });
    EXPECT_EQ(select_timeout(kBound, a_rx, b_rx), 1u);
    sender.join();
    EXPECT_EQ(b_rx.try_recv().value(), 1);

    // Takes the only sender of its channel and overwrites it, so a_rx becomes ready with nothing
    // queued.
    std::thread dropper([a_tx = std::move(a_tx)]() mutable { a_tx = Sender<int>(); });
    EXPECT_EQ(select_timeout(kBound, a_rx, b_rx), 0u);
    dropper.join();
    EXPECT_EQ(a_rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Select, ADisconnectedHandleIsReady) {
    Receiver<int> none;
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(select_timeout(kBound, rx, none), 1u);
}

// Each round the item arrives while select is checking or waiting; a lost wake-up
// would show as a timeout.
TEST(Select, NoWakeUpIsLost) {
    auto [a_tx, a_rx] = make_channel<int>();
    auto [b_tx, b_rx] = make_channel<int>(1);
    std::thread producer([a_tx = a_tx, b_tx = b_tx]() mutable {
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(i % 2 ? a_tx.send(i) : b_tx.send(i));
    });
    int received = 0;
    while (received < 2000) {
        const auto ready = select_timeout(kBound, a_rx, b_rx);
        ASSERT_TRUE(ready.has_value());
        // The outer senders stay alive and no other receiver exists, so a ready channel holds an
        // item that is still there for try_recv.
        auto item = *ready == 0 ? a_rx.try_recv() : b_rx.try_recv();
        ASSERT_TRUE(item.has_value());
        ++received;
    }
    producer.join();
}

}  // namespace
}  // namespace vesk::base
