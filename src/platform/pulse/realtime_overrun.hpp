#pragma once
// platform/pulse/realtime_overrun.hpp: the bound on real-time CPU time (RLIMIT_RTTIME)
// warns before it kills, and a thread that overruns leaves real time instead.
//
// The kernel counts the CPU time a real-time thread uses without blocking. At the soft
// limit it sends SIGXCPU to the process, at the hard limit SIGKILL, which no program
// can catch. The hard limit is the most RealtimeKit allows by default (it refuses a
// process whose limit is higher); the soft limit is half of it, far above what a
// thread that blocks between callbacks uses at once, even on a loaded machine or in a
// sanitizer build, and early enough to leave time to act.
//
// Two ways act on an overrun, since neither is sure alone:
// - SIGXCPU is caught, once for the process. It acts only on the kernel's own warning
//   (sent by the kernel, the soft limit raised as the kernel raises it then): one sent
//   from outside, or for another limit, takes nobody out of real time. The thread that
//   overran takes it itself where it does not block it (loop_priority.cpp unblocks it
//   in the sound loop's thread, which blocks every signal), and leaves real time at
//   once. Whoever takes it, only a thread sure to have overrun leaves: a watched one
//   that the watch thread saw run for the soft limit without blocking, or the thread
//   that took it when nothing watches it. But a handler may come late: another thread
//   woken for it may be queued behind the very thread that overran, and a sanitizer
//   holds a signal back while its own code runs (its first report, which reads the
//   program's debug information, takes longer than the hard limit).
// - A watch thread ("vesk-rt-watch"), made real time one step above the threads it
//   watches before they are, looks at them every 25 ms while there are any: one that
//   ran for the soft limit since it last blocked leaves real time. It only sleeps in
//   between, and waits on nothing a sanitizer may hold.
// Either way the thread runs on at normal priority, the program goes on, and one line
// on stderr says so ("vesk: ...").

#include <cstdint>

#include <sys/resource.h>
#include <sys/types.h>

namespace vesk::platform::pulse {

inline constexpr rlim_t kRealtimeCpuHardUsec = 200000;
inline constexpr rlim_t kRealtimeCpuSoftUsec = 100000;

// Before a thread is made real time at `priority`: installs the SIGXCPU handler (once
// for the process), lowers RLIMIT_RTTIME to the bound, soft below hard (never raises
// either), and starts the watch thread or raises it above `priority`.
void guard_realtime_cpu(int priority);

// Watches thread `tid` of this process, just made real time, until it ends or leaves
// real time.
void watch_realtime_thread(pid_t tid);

// Threads taken out of real time after an overrun since the process started (for tests
// and benchmarks).
std::uint64_t realtime_overruns() noexcept;

}  // namespace vesk::platform::pulse
