#include "audio/hold_priority.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include "audio/shared_mixer.hpp"

namespace vesk::audio {
namespace {

int policy_now() {
    return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

int priority_now() {
    sched_param p{};
    sched_getparam(0, &p);
    return p.sched_priority;
}

bool real_time_permitted() {
    bool ok = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 1;
        ok = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
    }).join();
    return ok;
}

// A hand-over is not preempted by normal threads where real-time scheduling is permitted,
// and the thread gets its own scheduling back before it frees what it took out; a thread
// that is already real-time keeps its priority.
TEST(HoldPriority, AHandOverRunsRealTimeAndTheThreadGetsItsSchedulingBack) {
    const bool permitted = real_time_permitted();
    std::thread([&] {
        SharedMixer shared;
        {
            MixerLock lock(shared);
            EXPECT_EQ(policy_now(), permitted ? SCHED_RR : SCHED_OTHER);
        }
        EXPECT_EQ(policy_now(), SCHED_OTHER);
        EXPECT_EQ(priority_now(), 0);
    }).join();
    if (!permitted)
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    std::thread([] {
        sched_param p{};
        p.sched_priority = 20;
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &p), 0);
        {
            HoldPriority hold;
            EXPECT_FALSE(hold.raised());
            EXPECT_EQ(policy_now(), SCHED_FIFO);
            EXPECT_EQ(priority_now(), 20);
        }
        EXPECT_EQ(policy_now(), SCHED_FIFO);
    }).join();
}

}  // namespace
}  // namespace vesk::audio
