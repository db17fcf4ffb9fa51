#include "render/render_turns.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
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

// Renders asked for without a thread: each holds a place until its turn comes, past
// the bound none is given, turns go in the order asked, and closing answers the rest.
TEST(RenderTurnsTest, AskedRendersHoldBoundedPlacesAndClosingAnswersTheWaiting) {
    RenderTurns turns(1, 3);
    auto held = turns.wait({});
    ASSERT_TRUE(held);
    std::vector<std::string> log;
    std::vector<RenderTurns::Turn> started;
    for (int i = 0; i < 3; ++i) {
        auto place = turns.take_place();
        ASSERT_TRUE(place);
        turns.ask(std::move(*place), [&log, &started, i](std::optional<RenderTurns::Turn> t) {
            log.push_back(std::to_string(i) + (t ? " turn" : " none"));
            if (t)
                started.push_back(std::move(*t));
        });
    }
    EXPECT_EQ(turns.waiting(), 3u);
    EXPECT_FALSE(turns.take_place());
    EXPECT_FALSE(turns.wait({}).has_value());  // no place: no wait either
    EXPECT_TRUE(log.empty());

    held.reset();
    EXPECT_EQ(log, std::vector<std::string>{"0 turn"});
    EXPECT_EQ(turns.waiting(), 2u);
    EXPECT_TRUE(turns.take_place());  // the started one's place is free again

    turns.close();
    EXPECT_EQ(log, (std::vector<std::string>{"0 turn", "1 none", "2 none"}));
    EXPECT_EQ(turns.waiting(), 0u);
    EXPECT_FALSE(turns.take_place());
    started.clear();
    EXPECT_EQ(turns.running(), 0u);
}

}  // namespace
}  // namespace vesk::render
