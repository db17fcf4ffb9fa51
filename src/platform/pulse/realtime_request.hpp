#pragma once
// platform/pulse/realtime_request.hpp: asking for real-time scheduling for one thread, as
// desktop audio programs do: directly where the process may (RLIMIT_RTPRIO, or root),
// else through the desktop's real-time service (RealtimeKit on the system bus), else not
// at all: the thread runs on at normal priority.
//
// Both ways bound the process's real-time CPU time first (RLIMIT_RTTIME, as the service
// requires; realtime_overrun.hpp): a real-time thread that ran away is taken out of real
// time at the soft limit instead of holding a core, and the program goes on.

#include <functional>

#include <sys/types.h>

namespace vesk::platform::pulse {

enum class RealtimeGrant { Direct, RealtimeKit, Refused };

struct RealtimeWays {
    // Sets the thread's scheduling itself; 0, or the errno of the refusal.
    std::function<int(pid_t tid, int priority)> direct;
    // Asks the real-time service for it; true when granted.
    std::function<bool(pid_t tid, int priority)> service;
};

// The system's ways: set_realtime_directly and ask_realtime_kit.
RealtimeWays system_realtime_ways();

// Tries the ways in turn for thread `tid` (a kernel thread id of this process) at
// `priority`; says which granted it.
RealtimeGrant request_realtime(pid_t tid, int priority,
                               const RealtimeWays& ways = system_realtime_ways());

// First-in-first-out scheduling at `priority`, reset for children started from the
// thread; 0 or errno.
int set_realtime_directly(pid_t tid, int priority);

// RealtimeKit's MakeThreadRealtime on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// system's), or on the bus at `bus_address`. Waits for the answer up to a second; false
// when there is no bus, no service or a refusal.
bool ask_realtime_kit(pid_t tid, int priority, const char* bus_address = nullptr);

// The calling thread's kernel id.
pid_t current_thread_id();

}  // namespace vesk::platform::pulse
