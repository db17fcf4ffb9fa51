#pragma once
// platform/pulse/pulse_output_device.hpp: the engine's OutputDevice on PulseAudio (also
// PipeWire's pulse server), through the threaded main loop.
//
// Device names are sink names (stable; stored as the "output_device" setting), the
// descriptions are for display. Streams are 32-bit float at the sink's own rate and
// channel count. While what the data callback writes can be replaced, a stream keeps
// 500 ms queued in the server, which rides out a busy machine; a change is not heard
// behind that queue: the stream writes what is queued again from just after what the
// server has taken to play (OutputStream::replace_queued), which its reports say. Until
// the first report of the stream playing, and while what the data callback writes
// cannot be replaced, the stream keeps only 30 ms queued while that holds: each time a
// stream runs dry that rises a step (60, 100, then 150 ms), and each minute without
// that it falls one again (latency_steps.hpp). The device's streams share those steps.
// The data callback runs on the main loop's thread; the error callback on the same
// thread when the stream fails (sink removed, server gone).

#include <cstdint>
#include <memory>

#include "audio/output_device.hpp"
#include "base/clock.hpp"

namespace vesk::platform::pulse {

// Connects lazily on first use (and again after the server was lost), so creating it
// never fails; operations fail while no server answers. `clock` times the quiet
// stretches that lower the target latency; it must outlive the device and its streams.
std::shared_ptr<audio::OutputDevice> make_pulse_output_device(
    const base::Clock& clock = base::system_clock());

// How our streams fared over the process's life, for benchmarks and tests.
struct PulseStreamStats {
    std::uint64_t underflows = 0;       // the server found a stream empty: a gap at the sink
    std::uint64_t raises = 0;           // steps the target latency rose
    std::uint64_t lowerings = 0;        // and fell
    std::uint32_t target_ms = 0;        // the short queue's depth (latency steps), in ms
    std::uint64_t replacements = 0;     // queues written again after a change
    std::uint64_t replaced_frames = 0;  // and the frames written again
    std::uint32_t queued_ms = 0;        // what a stream held when it last had enough
};
PulseStreamStats pulse_stream_stats() noexcept;

}  // namespace vesk::platform::pulse
