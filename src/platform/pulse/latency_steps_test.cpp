// The output stream's target latency as its underflows and quiet stretches move it, on
// a fake clock.

#include "platform/pulse/latency_steps.hpp"

#include <gtest/gtest.h>

namespace vesk::platform::pulse {
namespace {

using namespace std::chrono_literals;

struct Steps {
    base::FakeClock clock;
    LatencySteps steps{clock};

    // Underflows `gap` apart; the targets after each.
    std::vector<std::uint32_t> underflows(int n, base::Clock::duration gap) {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                clock.advance(gap);
            steps.underflow();
            out.push_back(steps.target_ms());
        }
        return out;
    }
};

TEST(LatencyStepsTest, HoldsTheFirstStepWhileTheStreamNeverRunsDry) {
    Steps s;
    EXPECT_EQ(s.steps.target_ms(), 30u);
    s.clock.advance(10min);
    EXPECT_FALSE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 30u);
}

TEST(LatencyStepsTest, EachUnderflowRaisesAStepUpToTheTop) {
    Steps s;
    std::vector<bool> raised;
    for (int i = 0; i < 5; ++i) {
        raised.push_back(s.steps.underflow());
        s.clock.advance(2s);
    }
    EXPECT_EQ(raised, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(s.steps.target_ms(), 150u);
}

TEST(LatencyStepsTest, ABurstOfUnderflowsRaisesOnce) {
    struct Case {
        const char* what;
        base::Clock::duration gap;
        int n;
        std::vector<std::uint32_t> targets;
    };
    const Case cases[] = {
        {"ten within the window", 100ms, 10, {60, 60, 60, 60, 60, 60, 60, 60, 60, 60}},
        {"the second just inside the window, the third past it", 999ms, 3, {60, 60, 100}},
        {"the second at exactly the window's length", 1s, 2, {60, 100}},
        {"a burst, then another after the window", 400ms, 6, {60, 60, 60, 100, 100, 100}},
    };
    for (const auto& c : cases) {
        Steps s;
        EXPECT_EQ(s.underflows(c.n, c.gap), c.targets) << c.what;
    }
}

TEST(LatencyStepsTest, EachQuietMinuteLowersOneStepCountedFromTheLastUnderflow) {
    Steps s;
    s.underflows(3, 2s);
    ASSERT_EQ(s.steps.target_ms(), 150u);
    // An underflow at the top raises nothing but starts the quiet stretch again.
    s.clock.advance(30s);
    EXPECT_FALSE(s.steps.underflow());
    s.clock.advance(59s);
    EXPECT_FALSE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 150u);
    s.clock.advance(1s);
    EXPECT_TRUE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 100u);
    // The next step needs a whole stretch of its own.
    s.clock.advance(30s);
    EXPECT_FALSE(s.steps.lower_when_quiet());
    s.clock.advance(30s);
    EXPECT_TRUE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 60u);
    // Dry again: up from where it is.
    EXPECT_TRUE(s.steps.underflow());
    EXPECT_EQ(s.steps.target_ms(), 100u);
}

TEST(LatencyStepsTest, ALateCheckLowersAStepForEachWholeQuietStretch) {
    Steps s;
    s.underflows(3, 2s);
    s.clock.advance(150s);
    EXPECT_TRUE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 60u);
    // The 30 s left over count towards the next step.
    s.clock.advance(30s);
    EXPECT_TRUE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 30u);
    s.clock.advance(10min);
    EXPECT_FALSE(s.steps.lower_when_quiet());
    EXPECT_EQ(s.steps.target_ms(), 30u);
}

}  // namespace
}  // namespace vesk::platform::pulse
