#include "platform/pulse/loop_priority.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <pthread.h>
#include <signal.h>

#include "platform/pulse/pulse_loop.hpp"

namespace vesk::platform::pulse {
namespace {

std::atomic<RealtimeGrant> last_grant{RealtimeGrant::Refused};

// On the loop thread. The sound library blocks every signal there; SIGXCPU is let
// through, so that the thread takes its own overrun at once (realtime_overrun.hpp).
void tell_id(pa_threaded_mainloop*, void* user) {
    sigset_t cpu_limit;
    sigemptyset(&cpu_limit);
    sigaddset(&cpu_limit, SIGXCPU);
    pthread_sigmask(SIG_UNBLOCK, &cpu_limit, nullptr);
    static_cast<std::promise<pid_t>*>(user)->set_value(current_thread_id());
}

}  // namespace

RealtimeGrant raise_loop_priority(pa_threaded_mainloop* loop, const RealtimeWays& ways) {
    // The promise outlives the wait; the loop runs the callback once, soon.
    auto id = std::make_shared<std::promise<pid_t>>();
    auto told = id->get_future();
    {
        LoopLock lock(loop);
        pa_threaded_mainloop_once_unlocked(
            loop,
            [](pa_threaded_mainloop* l, void* user) {
                auto* held = static_cast<std::shared_ptr<std::promise<pid_t>>*>(user);
                tell_id(l, held->get());
                delete held;
            },
            new std::shared_ptr<std::promise<pid_t>>(id));
    }
    RealtimeGrant grant = RealtimeGrant::Refused;
    if (told.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        grant = request_realtime(told.get(), kLoopPriority, ways);
    last_grant.store(grant, std::memory_order_relaxed);
    return grant;
}

RealtimeGrant last_loop_grant() noexcept {
    return last_grant.load(std::memory_order_relaxed);
}

}  // namespace vesk::platform::pulse
