#pragma once
// audio/output_device.hpp: the device layer the engine plays through.
//
// An OutputDevice lists output devices and opens streams on them; the PulseAudio layer
// (platform/pulse) is the production one, FakeOutputDevice (audio/fake_output_device.hpp)
// the one tests pull block by block.
//
// Threads: every method runs on the caller's thread (the engine thread, or the command
// layer's for listings). The data callback of a stream runs on the layer's real-time
// thread and must never block, allocate, log or throw; the error callback runs on a
// layer thread and must not block. Destroying a stream stops it and returns only once
// no callback is running or will run again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vesk::audio {

// Sample formats by the names device layers give them. The engine writes F32, I32, I16
// and U16 and refuses the others.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format) noexcept;
std::size_t sample_format_bytes(SampleFormat format) noexcept;

struct StreamConfig {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    SampleFormat format = SampleFormat::F32;
};

struct OutputDeviceInfo {
    std::string name;         // stable identifier, stored as the "output_device" setting
    std::string description;  // for display
};

// What a data callback did with a request.
enum class Filled {
    Nothing,      // wrote nothing; the layer sends nothing and asks again with its next request
    Kept,         // filled it with sound a change cannot replace later: keep the queue short
    Replaceable,  // filled it with sound a change can replace: the queue may be deep
};

// Fills `buffer` with `samples` interleaved values (frames x channels) in the stream's
// format. `can_wait` says the device still holds enough queued sound to ask again a few
// milliseconds later: then the callback may instead write nothing (Filled::Nothing), and
// the layer sends nothing for this request (the block comes with the next one). Without
// it the callback always fills. What it filled says how deep the layer may queue: a deep
// queue rides out a busy machine, and costs nothing in how soon a change is heard as long
// as what it holds can be replaced (OutputStream::replace_queued). Real-time: never
// blocks, allocates, logs or throws.
using DataCallback = std::function<Filled(void* buffer, std::size_t samples, bool can_wait)>;
// Steps the source of the data back by up to `frames` of the frames it produced last, so
// that the next data callbacks produce them again (with what changed since), and returns
// how many it stepped back (0 when it cannot). Real-time, like the data callback.
using RewindCallback = std::function<std::size_t(std::size_t frames)>;
// Reports a stream failure (device gone, server lost) with the layer's text.
using ErrorCallback = std::function<void(std::string text)>;

class OutputStream {
  public:
    virtual ~OutputStream() = default;
    virtual base::Result<> start() = 0;
    // What the stream holds queued and not yet heard is stale: the layer asks the rewind
    // callback to step back to just after what is being heard (never before what its
    // server has taken) and writes those frames again in its place, so that a change is
    // heard at once rather than behind the whole queue. Called on the engine thread after
    // a change; may take the layer's lock.
    virtual void replace_queued() {}
    // Frames written and not yet heard, as of now (0 when the layer does not know): what
    // the source's own count of frames is ahead of the sound. Engine thread; may take the
    // layer's lock, as a count kept only when the layer writes runs stale between writes.
    // Layers answer this and the next from one place (audio/queue_point.hpp).
    virtual std::size_t queued_frames() const { return 0; }
    // How far after the frame being heard a replace starts, as of now: past what the
    // server has already taken to play, plus the time it takes to see what is written.
    // A change placed at the frame being heard plus this is heard from its first frame.
    // Engine thread; may take the layer's lock.
    virtual std::size_t replace_lead_frames() const { return 0; }
    // How many frames a replace writes at once (the rest follows with the layer's next
    // requests); 0 when it writes the whole queue again. Lock-free.
    virtual std::size_t replace_write_frames() const { return 0; }
};

class OutputDevice {
  public:
    virtual ~OutputDevice() = default;

    // Output devices in the layer's order; an error when the list cannot be read.
    virtual base::Result<std::vector<OutputDeviceInfo>> output_devices() = 0;
    // The system's default output device, when there is one.
    virtual std::optional<std::string> default_output_device() = 0;
    // The device's own rate, channel count and sample format.
    virtual base::Result<StreamConfig> default_output_config(const std::string& device) = 0;
    // Called on a thread of the engine's that renders sound ahead for the streams (the
    // time-stretching): the layer may raise its priority as it does its own feeding
    // thread's, one step below it. The thread blocks between short pieces of work.
    virtual void raise_render_thread() {}
    // A stopped stream on `device` with exactly `config`; `rewind` (may be empty) lets it
    // replace what it has queued (OutputStream::replace_queued).
    virtual base::Result<std::unique_ptr<OutputStream>> build_output_stream(
        const std::string& device, const StreamConfig& config, DataCallback data,
        RewindCallback rewind, ErrorCallback error) = 0;
};

// The names and descriptions for the output-device list, in the layer's order; an
// unreadable list gives an empty one.
std::vector<OutputDeviceInfo> list_output_devices(OutputDevice& layer);

}  // namespace vesk::audio
