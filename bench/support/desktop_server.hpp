#pragma once
// The tests' private sound server runs all its threads real-time; a desktop's runs its
// main thread at nice -11 and only its sink thread real-time, as pulseaudio does by itself
// when permitted. This puts the main thread back to normal scheduling (the nice level is
// kept), so benchmarks hear what a desktop's server would let through.

#include <fstream>

#include <sched.h>
#include <sys/resource.h>

#include "test_support/pulse_server.hpp"

namespace vesk::bench {

inline void run_server_as_desktop(const platform::pulse::test::PulseServer& server) {
    pid_t pid = 0;
    std::ifstream(server.dir() / "run" / "pulse" / "pid") >> pid;
    if (pid <= 0)
        return;
    sched_param p{};
    (void)sched_setscheduler(pid, SCHED_OTHER, &p);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(pid), -11);
}

}  // namespace vesk::bench
