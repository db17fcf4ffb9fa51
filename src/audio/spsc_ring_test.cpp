#include "audio/spsc_ring.hpp"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace vesk::audio {
namespace {

TEST(SpscRing, RefusesWhenFullAndKeepsOrderAcrossThreads) {
    SpscRing<std::unique_ptr<int>> ring(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ring.try_push(std::make_unique<int>(i)));
    auto extra = std::make_unique<int>(9);
    EXPECT_FALSE(ring.try_push(std::move(extra)));
    ASSERT_TRUE(extra);  // a refused item stays with the caller
    std::unique_ptr<int> out;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ring.try_pop(out));
        EXPECT_EQ(*out, i);
    }
    EXPECT_FALSE(ring.try_pop(out));

    // One producer, one consumer, neither waiting on the other, through a ring that
    // wraps many times. (Through the 3-slot ring every few items would cost a turn of the
    // scheduler each way, which on a loaded machine is milliseconds: minutes in all.)
    SpscRing<std::unique_ptr<int>> wide(256);
    constexpr int kItems = 20000;
    std::thread producer([&ring = wide] {
        for (int i = 0; i < kItems;) {
            auto item = std::make_unique<int>(i);
            while (!ring.try_push(std::move(item)))
                std::this_thread::yield();
            ++i;
        }
    });
    int out_of_order = 0;
    for (int expected = 0; expected < kItems;) {
        if (wide.try_pop(out)) {
            out_of_order += *out != expected;
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(out_of_order, 0);
}

}  // namespace
}  // namespace vesk::audio
