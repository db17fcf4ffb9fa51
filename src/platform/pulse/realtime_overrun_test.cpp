// A real-time thread that runs past its CPU bound without blocking: it leaves real time
// at the soft limit, says so once and goes on at normal priority; the process lives on.
// Each case runs in a process of its own (a death test), since the bound is the
// process's and the old behaviour was the process's end.

#include "platform/pulse/realtime_overrun.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/pulse/realtime_request.hpp"

namespace vesk::platform::pulse {
namespace {

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// How the overrun reaches a thread that can act on it.
enum class Way {
    kNobodyTakesTheSignal,  // every thread blocks SIGXCPU: the watch thread acts
    kTheThreadItself,       // made real time by someone else, unwatched: the handler acts
    kEither,                // as the sound loop: watched and taking the signal itself
};

// A thread made real time that spins, never blocking, for one and a half times the hard
// limit of CPU time. What went wrong, or "".
// With `block_in_spinner_only`, the spinner alone blocks SIGXCPU: the other threads may
// take it.
std::string overrun(Way way, bool block_in_spinner_only = false) {
    sigset_t cpu_limit;
    sigemptyset(&cpu_limit);
    sigaddset(&cpu_limit, SIGXCPU);
    if (way == Way::kNobodyTakesTheSignal && !block_in_spinner_only)
        pthread_sigmask(SIG_BLOCK, &cpu_limit, nullptr);
    std::string error;
    std::thread spinner([&] {
        if (block_in_spinner_only)
            pthread_sigmask(SIG_BLOCK, &cpu_limit, nullptr);
        bool made = false;
        if (way == Way::kTheThreadItself) {
            guard_realtime_cpu(4);
            made = set_realtime_directly(current_thread_id(), 4) == 0;
        } else {
            made = request_realtime(current_thread_id(), 4) == RealtimeGrant::Direct;
        }
        if (!made) {
            error = "not made real time";
            return;
        }
        const double start = thread_cpu_ms();
        while (thread_cpu_ms() - start < 1.5e-3 * static_cast<double>(kRealtimeCpuHardUsec)) {
        }
        if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
            error = "still real time";
    });
    spinner.join();
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    if (error.empty() && limit.rlim_cur != kRealtimeCpuSoftUsec)
        error = "the soft limit stays raised";
    pthread_sigmask(SIG_UNBLOCK, &cpu_limit, nullptr);
    return error;
}

void overrun_each_way_and_exit() {
    const Way ways[] = {Way::kNobodyTakesTheSignal, Way::kTheThreadItself, Way::kEither};
    for (const Way way : ways) {
        const std::string error = overrun(way);
        if (!error.empty()) {
            std::fprintf(stderr, "%s (way %d)\n", error.c_str(), static_cast<int>(way));
            std::_Exit(1);
        }
    }
    // Each thread once, whichever way took it.
    if (realtime_overruns() != std::size(ways)) {
        std::fprintf(stderr, "%llu overruns\n",
                     static_cast<unsigned long long>(realtime_overruns()));
        std::_Exit(1);
    }
    std::_Exit(0);
}

bool may_set_realtime() {
    std::atomic<int> refused{0};
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = 1;
        refused = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0 ? 0 : errno;
    });
    probe.join();
    return refused == 0;
}

TEST(RealtimeOverrunDeathTest, AThreadPastItsSoftLimitLeavesRealTimeAndTheProgramGoesOn) {
    if (!may_set_realtime())
        GTEST_SKIP() << "this process may not set real-time scheduling";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(overrun_each_way_and_exit(), testing::ExitedWithCode(0),
                "vesk: real-time thread .* ran 100 ms without a pause; it goes on at normal "
                "priority\n");
}

// A watched real-time thread that works in bursts of 5 ms of CPU with short sleeps in
// between: almost always on a CPU, never near its limit. It reports whether it stayed
// real time throughout.
class BusyButBlocking {
  public:
    BusyButBlocking() {
        thread_ = std::thread([this] {
            made_ = request_realtime(current_thread_id(), 4) == RealtimeGrant::Direct;
            ready_ = true;
            while (!stop_) {
                const double start = thread_cpu_ms();
                while (thread_cpu_ms() - start < 5.0) {
                }
                if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_FIFO)
                    demoted_ = true;
                const timespec pause{0, 100'000};
                nanosleep(&pause, nullptr);
            }
        });
        while (!ready_)
            std::this_thread::yield();
    }
    // True when it was made real time and stayed so.
    bool stop() {
        stop_ = true;
        thread_.join();
        return made_ && !demoted_;
    }
    pthread_t handle() { return thread_.native_handle(); }

  private:
    std::atomic<bool> ready_{false}, stop_{false}, made_{false}, demoted_{false};
    std::thread thread_;
};

// SIGXCPU sent from outside, to the process and to each thread, real time or not: no
// thread leaves real time and nothing is said.
void outside_signals_and_exit() {
    BusyButBlocking busy, other;
    for (int i = 0; i < 300; ++i) {
        switch (i % 4) {
            case 0:
                kill(getpid(), SIGXCPU);
                break;
            case 1:
                pthread_kill(busy.handle(), SIGXCPU);
                break;
            case 2:
                pthread_kill(other.handle(), SIGXCPU);
                break;
            default:
                pthread_kill(pthread_self(), SIGXCPU);
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const bool stayed = busy.stop() && other.stop();
    std::_Exit(stayed && realtime_overruns() == 0 ? 0 : 1);
}

// A thread that overruns while blocking SIGXCPU: the kernel's warning is taken on
// another thread (the main one, or the busy real-time one). Only the thread that ran
// past its limit leaves real time.
void overrun_beside_a_busy_thread_and_exit() {
    BusyButBlocking busy;
    std::string error = overrun(Way::kNobodyTakesTheSignal, /*block_in_spinner_only=*/true);
    const bool stayed = busy.stop();
    if (!error.empty() || !stayed || realtime_overruns() != 1) {
        std::fprintf(stderr, "%s; busy thread %s; %llu overruns\n", error.c_str(),
                     stayed ? "stayed" : "demoted",
                     static_cast<unsigned long long>(realtime_overruns()));
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(RealtimeOverrunDeathTest, OnlyTheThreadThatRanPastItsLimitLeavesRealTime) {
    if (!may_set_realtime())
        GTEST_SKIP() << "this process may not set real-time scheduling";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(outside_signals_and_exit(), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(overrun_beside_a_busy_thread_and_exit(), testing::ExitedWithCode(0),
                "^vesk: real-time thread .* ran 100 ms without a pause; it goes on at normal "
                "priority\n$");
}

TEST(RealtimeOverrunDeathTest, TheSignalAloneEndsNothing) {
    // Where no thread runs real time (or it blocked meanwhile), the signal is taken
    // without a word.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            guard_realtime_cpu(4);
            std::raise(SIGXCPU);
            std::_Exit(realtime_overruns() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace vesk::platform::pulse
