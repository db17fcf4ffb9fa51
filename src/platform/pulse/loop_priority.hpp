#pragma once
// platform/pulse/loop_priority.hpp: the main loop thread that feeds the output stream
// asks for real-time scheduling, so that a busy machine does not starve it and the
// stream does not run dry.

#include <pulse/thread-mainloop.h>

namespace vesk::platform::pulse {

// Asks, from the loop's own thread, for round-robin real-time scheduling at a low
// priority. Systems that refuse it (no privilege) keep normal scheduling; the first
// refusal in the process is reported once as a diagnostic line.
void raise_loop_priority(pa_threaded_mainloop* loop);

}  // namespace vesk::platform::pulse
