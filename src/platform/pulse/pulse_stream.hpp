#pragma once
// platform/pulse/pulse_stream.hpp: what output and capture streams share: a 32-bit float
// stream of a given rate and channel count, connecting until it is ready, and letting
// it go. Every call is made under the loop's lock.

#include <cstdint>

#include <pulse/pulseaudio.h>

#include "audio/output_device.hpp"
#include "base/result.hpp"
#include "platform/pulse/pulse_loop.hpp"

namespace vesk::platform::pulse {

// A new, unconnected float stream named `name` (what the server shows) with the default
// channel map for the channel count. Fails on a rate or channel count the server can't
// take.
base::Result<pa_stream*> new_float_stream(PulseLoop& pulse, const char* name,
                                          const audio::StreamConfig& config);

// After pa_stream_connect_*: waits on the loop until the stream is ready; fails with the
// server's text when it fails or ends first.
base::Result<> wait_until_ready(PulseLoop& pulse, pa_stream* stream);

// Clears the stream's state, read, write and underflow callbacks, so that none runs
// again, disconnects it when it was connected and drops it.
void release_stream(pa_stream* stream, bool connected);

}  // namespace vesk::platform::pulse
