/*
 * Exercises the manually driven clock and the system clock. The fake-clock tests put a thread to
 * sleep or ask for deadlines already reached, then move time with advance and compare sleeper
 * counts, steady time and wall time. The system-clock test works with real, short sleeps.
 */
#include "base/clock.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
    FakeClock clock;
    const auto start = clock.now();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleep_for(5s);
        woke = true;
    });
    // The sleeper must be registered before time moves. If the first advance ran earlier, its
    // deadline would be 4 s + 5 s = 9 s, and the join after the second advance would hang.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    clock.advance(4s);
    EXPECT_EQ(clock.sleepers(), 1u);  // still asleep
    EXPECT_FALSE(woke.load());
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(clock.now() - start, 5s);
}

TEST(FakeClock, PastDeadlinesReturnAtOnceAndWallTimeFollows) {
    FakeClock clock;
    clock.sleep_until(clock.now());
    clock.sleep_for(0s);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_FALSE(clock.wait_for_sleepers(1, 1ms));

    const auto wall = clock.wall_now();
    clock.advance(90s);
    EXPECT_EQ(clock.wall_now() - wall, 90s);
    const Clock::wall_time_point moved(std::chrono::seconds(1'000'000));
    clock.set_wall(moved);
    EXPECT_EQ(clock.wall_now(), moved);
}

TEST(SystemClock, IsMonotonicAndSleeps) {
    Clock& clock = system_clock();
    EXPECT_EQ(&clock, &system_clock());
    const auto start = clock.now();
    clock.sleep_for(2ms);
    EXPECT_GE(clock.now() - start, 2ms);
    EXPECT_LT(std::chrono::abs(clock.wall_now() - std::chrono::system_clock::now()), 5s);
}

}  // namespace
}  // namespace vesk::base
