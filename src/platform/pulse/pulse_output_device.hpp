#pragma once
// platform/pulse/pulse_output_device.hpp: the engine's OutputDevice on PulseAudio (also
// PipeWire's pulse server), through the threaded main loop.
//
// Device names are sink names (stable; stored as the "output_device" setting), the
// descriptions are for display. Streams are 32-bit float at the sink's own rate and
// channel count, with a target latency of about 30 ms (Pulse's default is about 2 s).
// The data callback runs on the main loop's thread; the error callback on the same
// thread when the stream fails (sink removed, server gone).

#include <cstdint>
#include <memory>

#include "audio/output_device.hpp"

namespace vesk::platform::pulse {

// Connects lazily on first use (and again after the server was lost), so creating it
// never fails; operations fail while no server answers.
std::shared_ptr<audio::OutputDevice> make_pulse_output_device();

// Times the server found one of our streams empty (underflows), over the process's
// life: a gap heard at the sink that the stream caused, for benchmarks.
std::uint64_t pulse_stream_underflows() noexcept;

}  // namespace vesk::platform::pulse
