#include "audio/hold_priority.hpp"

#include <atomic>

#include <pthread.h>

namespace vesk::audio {
namespace {

// The output stream's loop thread's priority: a hand-over is not preempted by the
// callback's own thread either, only delayed until it ends.
constexpr int kHoldPriority = 4;

std::atomic<bool> refused{false};

}  // namespace

HoldPriority::HoldPriority() noexcept {
    if (refused.load(std::memory_order_relaxed))
        return;
    if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0)
        return;
    if (policy_ != SCHED_OTHER && policy_ != SCHED_BATCH)
        return;  // already real-time (or idle by choice): left as it is
    sched_param p{};
    p.sched_priority = kHoldPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &p) != 0) {
        refused.store(true, std::memory_order_relaxed);
        return;
    }
    raised_ = true;
}

void HoldPriority::restore() noexcept {
    if (!raised_)
        return;
    raised_ = false;
    (void)pthread_setschedparam(pthread_self(), policy_, &param_);
}

}  // namespace vesk::audio
