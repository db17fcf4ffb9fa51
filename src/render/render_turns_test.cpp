#include "render/render_turns.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::render {
namespace {

void wait_until_waiting(const RenderTurns& turns, std::size_t n) {
    while (turns.waiting() != n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Renders leave two processors free for playback, and one always runs.
TEST(RenderTurnsTest, TwoProcessorsStayFree) {
    const std::size_t cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {64, 62}};
    for (const auto& [processors, limit] : cases)
        EXPECT_EQ(render_turn_limit(processors), limit) << processors;
    EXPECT_EQ(RenderTurns().limit(), render_turn_limit(processor_count()));
}

// Two turns: the third render waits for one of them, the fourth (which came later)
// waits behind the third even when a stopped waiter leaves between them.
TEST(RenderTurnsTest, WaitersStartInTheirOrderAsTurnsFree) {
    RenderTurns turns(2);
    auto a = turns.wait({});
    auto b = turns.wait({});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(turns.running(), 2u);

    std::vector<int> order;
    std::mutex order_mu;
    std::stop_source give_up;
    auto stopped = std::async(std::launch::async, [&] { return turns.wait(give_up.get_token()); });
    wait_until_waiting(turns, 1);
    auto third = std::async(std::launch::async, [&] {
        auto t = turns.wait({});
        std::lock_guard lock(order_mu);
        order.push_back(3);
        return t.has_value();
    });
    wait_until_waiting(turns, 2);
    auto fourth = std::async(std::launch::async, [&] {
        auto t = turns.wait({});
        std::lock_guard lock(order_mu);
        order.push_back(4);
        return t.has_value();
    });
    wait_until_waiting(turns, 3);

    give_up.request_stop();
    EXPECT_FALSE(stopped.get().has_value());
    EXPECT_EQ(turns.waiting(), 2u);
    EXPECT_EQ(turns.running(), 2u);

    a.reset();
    EXPECT_TRUE(third.get());  // its turn ended at once, so the fourth may go too
    b.reset();
    EXPECT_TRUE(fourth.get());
    EXPECT_EQ(order, (std::vector<int>{3, 4}));
    EXPECT_EQ(turns.running(), 0u);
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(RenderTurnsTest, AStopAlreadyAskedForGivesNoTurnAndTheLimitIsAtLeastOne) {
    RenderTurns turns(0);
    std::stop_source closing;
    closing.request_stop();
    EXPECT_FALSE(turns.wait(closing.get_token()).has_value());
    auto only = turns.wait({});
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(turns.running(), 1u);
    EXPECT_GE(processor_count(), 1u);
}

}  // namespace
}  // namespace vesk::render
