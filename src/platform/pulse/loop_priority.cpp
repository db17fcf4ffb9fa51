#include "platform/pulse/loop_priority.hpp"

#include <atomic>
#include <cstring>

#include <pthread.h>
#include <sched.h>

#include "base/diagnostics.hpp"

namespace vesk::platform::pulse {
namespace {

// Low among real-time threads: above every normal thread, below the sound server's own.
constexpr int kPriority = 4;

std::atomic<bool> refusal_reported{false};

void raise_here(pa_threaded_mainloop*, void*) {
    sched_param p{};
    p.sched_priority = kPriority;
    // Reset on fork: a child started from this thread does not inherit it.
    const int err = pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &p);
    if (err != 0 && !refusal_reported.exchange(true))
        base::diag("sound output runs without real-time priority: ", std::strerror(err));
}

}  // namespace

void raise_loop_priority(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_once_unlocked(loop, &raise_here, nullptr);
}

}  // namespace vesk::platform::pulse
