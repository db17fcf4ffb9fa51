#pragma once
// platform/pulse/loop_priority.hpp: the main loop thread that feeds the output stream
// asks for real-time scheduling (realtime_request.hpp), so that a busy machine does not
// starve it and the stream does not run dry. The thread only waits in its poll and in
// the callbacks' work, so real time never lets it hold a core.

#include <pulse/thread-mainloop.h>

#include "platform/pulse/realtime_request.hpp"

namespace vesk::platform::pulse {

// Low among real-time threads: above every normal thread, below the sound server's own.
inline constexpr int kLoopPriority = 4;

// From any thread but the loop's, without the loop's lock: learns the loop thread's id
// from the thread itself, then asks for real time for it. Refused, the loop runs on at
// normal priority, without a word.
RealtimeGrant raise_loop_priority(pa_threaded_mainloop* loop,
                                  const RealtimeWays& ways = system_realtime_ways());

// What the last raise_loop_priority in the process got, for benchmarks and tests.
RealtimeGrant last_loop_grant() noexcept;

}  // namespace vesk::platform::pulse
