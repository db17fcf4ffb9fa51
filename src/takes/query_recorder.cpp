/*
 * Records the default microphone on a detached thread, mixed down to mono in a shared buffer. The
 * device's data callback appends under the buffer's mutex, while the recorder loop waits on the
 * stop channel and reports the level of what has arrived since. Starting fills the slot only after
 * the thread has answered that the stream runs; stopping empties the slot, signals the thread and
 * waits for the samples on the result channel. Trimming works on a recording already handed back.
 */
#include "takes/query_recorder.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "base/diagnostics.hpp"
#include "base/spawn.hpp"

namespace vesk::takes {
namespace {

// Linux has no per-program microphone permission: a silent input is one not chosen or muted.
constexpr const char* kHeardNothing =
    "Brimloft Rururazer couldn't hear anything. Check in your desktop's sound settings that the "
    "microphone is chosen as the input and isn't muted.";

// Shared by the recorder thread and the device's data callback.
struct SampleBuffer {
    std::mutex mu;
    std::vector<float> samples;
    // The most mono samples kept. This much is reserved before the stream opens, so appending
    // never reallocates inside the data callback.
    std::size_t cap = 0;
};

// Averages each interleaved frame into one mono sample: a stereo pair of 0.2 and 0.6 is stored as
// 0.4. Input past the cap is dropped.
template <class T>
void append_frames(SampleBuffer& buffer, const T* data, std::size_t count, std::size_t channels,
                   float (*convert)(T)) {
    std::lock_guard lock(buffer.mu);
    for (std::size_t at = 0; at < count; at += channels) {
        if (buffer.samples.size() >= buffer.cap)
            return;
        // A last frame cut short is averaged over the values it has, which also keeps the reads
        // inside `data`.
        const std::size_t n = std::min(channels, count - at);
        float sum = 0;
        for (std::size_t c = 0; c < n; ++c)
            sum += convert(data[at + c]);
        buffer.samples.push_back(sum / static_cast<float>(n));
    }
}

float from_f32(float v) {
    return v;
}
// The range maps to -1.0 up to just under 1.0; -16384 becomes -0.5.
float from_i16(std::int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
float from_i32(std::int32_t v) {
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
}
// Unsigned samples rest at 32768, so that is taken off first: 32768 gives 0 and 0 gives -1.0.
float from_u16(std::uint16_t v) {
    return static_cast<float>(static_cast<int>(v) - 32768) * (1.0f / 32768.0f);
}

// The sample type is chosen once, here, so the callback checks no format while running. Each
// callback holds its own reference to the buffer, which keeps it alive for as long as the stream
// can call.
base::Result<capture::InputDataCallback> record_input_callback(std::shared_ptr<SampleBuffer> buffer,
                                                               const audio::StreamConfig& config) {
    // At least 1, because append_frames steps by this number and a step of 0 would never move
    // through the data.
    const std::size_t channels = std::max<std::size_t>(config.channels, 1);
    switch (config.format) {
        case audio::SampleFormat::F32:
            return capture::InputDataCallback([buffer, channels](const void* d, std::size_t n) {
                append_frames(*buffer, static_cast<const float*>(d), n, channels, from_f32);
            });
        case audio::SampleFormat::I16:
            return capture::InputDataCallback([buffer, channels](const void* d, std::size_t n) {
                append_frames(*buffer, static_cast<const std::int16_t*>(d), n, channels, from_i16);
            });
        case audio::SampleFormat::I32:
            return capture::InputDataCallback([buffer, channels](const void* d, std::size_t n) {
                append_frames(*buffer, static_cast<const std::int32_t*>(d), n, channels, from_i32);
            });
        case audio::SampleFormat::U16:
            return capture::InputDataCallback([buffer, channels](const void* d, std::size_t n) {
                append_frames(*buffer, static_cast<const std::uint16_t*>(d), n, channels, from_u16);
            });
        default:
            return base::fail("unsupported sample format "
                              + std::string(audio::sample_format_name(config.format)));
    }
}

using Ready = base::Sender<base::Result<void>>;

// Runs on the recorder thread. The loop ends on a stop message, on a dropped stop sender or at the
// time limit, and in all three cases the samples recorded so far are returned.
base::Result<QueryRecording> query_recorder_thread(capture::CaptureDevice& device,
                                                   base::Receiver<std::monostate>& stop,
                                                   Ready& ready, const LevelCallback& level,
                                                   const RecorderTimes& times) {
    // The steps that can fail sit in one lambda, so that whichever fails, its message goes both to
    // the waiting starter and into the result.
    auto opened = [&]() -> base::Result<std::pair<std::unique_ptr<capture::CaptureInputStream>,
                                                  std::shared_ptr<SampleBuffer>>> {
        const auto name = device.default_input_device();
        if (!name)
            return base::fail("No microphone found");
        auto config = device.default_input_config(*name);
        if (!config)
            return base::fail("The microphone isn't available: " + config.error().message);
        auto buffer = std::make_shared<SampleBuffer>();
        // For example, 48000 Hz for 8.5 s gives 408000 samples.
        buffer->cap =
            static_cast<std::size_t>(static_cast<float>(config->sample_rate) * times.cap_seconds);
        buffer->samples.reserve(buffer->cap);
        auto callback = record_input_callback(buffer, *config);
        if (!callback)
            return base::fail("Couldn't open the microphone: " + callback.error().message);
        auto stream = device.build_input_stream(
            *name, false, *config, std::move(*callback),
            [](bool, std::string text) { base::diag("microphone error: ", text); });
        if (!stream)
            return base::fail("Couldn't open the microphone: " + stream.error().message);
        if (auto started = (*stream)->start(); !started)
            return base::fail("Couldn't open the microphone: " + started.error().message);
        return std::make_pair(std::move(*stream), std::move(buffer));
    }();
    if (!opened) {
        (void)ready.try_send(base::fail(opened.error()));
        return base::fail(opened.error());
    }
    auto config = device.default_input_config(*device.default_input_device());
    const std::uint32_t rate = config ? config->sample_rate : 0;
    auto& [stream, buffer] = *opened;
    (void)ready.try_send(base::Result<void>{});

    const auto started = std::chrono::steady_clock::now();
    // Index of the first sample no report has covered yet.
    std::size_t reported = 0;
    for (;;) {
        // This wait is also the report timer: a timeout leads to the next report, anything else
        // ends the recording.
        auto message = stop.recv_timeout(times.report);
        if (message || message.error() == base::RecvError::Disconnected)
            break;
        double sum = 0;
        std::size_t n = 0;
        {
            // The data callback needs this mutex too, so only the summing happens under it; the
            // level callback is called after it is released.
            std::lock_guard lock(buffer->mu);
            for (std::size_t i = reported; i < buffer->samples.size(); ++i)
                sum += static_cast<double>(buffer->samples[i]) * buffer->samples[i];
            n = buffer->samples.size() - reported;
            reported = buffer->samples.size();
        }
        const float seconds =
            std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
        // The level is the root mean square of the new samples: 0.3 and 0.4 give sqrt(0.25 / 2),
        // about 0.354. An interval without samples reports 0 instead of dividing by zero.
        const records::RecordLevel report{
            n == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(n))), seconds,
            seconds >= times.limit_seconds};
        if (level && *level)
            (*level)(report);
        if (report.done)
            break;
    }
    stream.reset();  // no data callback runs after this
    QueryRecording recording;
    {
        std::lock_guard lock(buffer->mu);
        recording.samples = std::move(buffer->samples);
    }
    recording.rate = rate;
    return recording;
}

}  // namespace

// The slot stays locked until the recorder answers or times.ready runs out, so a stop or cancel
// called meanwhile waits and then sees the final state.
base::Result<void> start_query_recording(RecorderSlot& slot,
                                         std::shared_ptr<capture::CaptureDevice> device,
                                         LevelCallback level, const RecorderTimes& times) {
    std::lock_guard lock(slot.mutex);
    if (slot.handle) {
        // Still running: nothing waits in the result channel and its thread is alive.
        auto waiting = slot.handle->result.try_recv();
        if (!waiting && waiting.error() == base::RecvError::Empty)
            return {};
        if (waiting) {
            // A finished recording nobody stopped is replaced by the new one.
            slot.handle.reset();
        }
    }
    if (!device)
        return base::fail("No microphone found");
    // Room for one message lets a recorder that stops by itself leave its result and exit, to be
    // collected later.
    auto [stop_tx, stop_rx] = base::make_channel<std::monostate>(1);
    auto [ready_tx, ready_rx] = base::make_channel<base::Result<void>>(1);
    auto [result_tx, result_rx] = base::make_channel<base::Result<QueryRecording>>(1);
    // The thread owns what it uses: shared references to the device and level callback, a copy of
    // the times and its channel ends. That is why it can be detached and outlive this call.
    auto thread = base::spawn_named(
        "vesk-record", [device, level, times, stop = std::move(stop_rx),
                        ready = std::move(ready_tx), result = std::move(result_tx)]() mutable {
            base::Result<QueryRecording> outcome = base::fail("The recorder stopped unexpectedly");
            try {
                outcome = query_recorder_thread(*device, stop, ready, level, times);
            } catch (const std::exception& e) {
                // An exception becomes the result as well, and goes to `ready` in case the starter
                // is still waiting there.
                outcome = base::fail(std::string("The recorder stopped unexpectedly: ") + e.what());
                (void)ready.try_send(base::fail(outcome.error()));
            }
            (void)result.try_send(std::move(outcome));
        });
    if (!thread)
        return base::fail(thread.error());
    thread->detach();
    auto answer = ready_rx.recv_timeout(times.ready);
    // Returning here drops the stop sender, so a recorder that opens its stream late finds the
    // channel disconnected and ends.
    if (!answer)
        return base::fail("The microphone didn't respond");
    if (!*answer)
        return base::fail(answer->error());
    slot.handle = RecorderHandle{std::move(stop_tx), std::move(result_rx)};
    return {};
}

base::Result<QueryRecording> stop_query_recording(RecorderSlot& slot, const RecorderTimes& times) {
    std::optional<RecorderHandle> handle;
    {
        // Only taking the handle needs the lock. The wait for the result comes after it, so other
        // calls on the slot are not held up.
        std::lock_guard lock(slot.mutex);
        handle = std::move(slot.handle);
        // A moved-from optional still counts as filled; the reset is what marks the slot empty.
        slot.handle.reset();
    }
    if (!handle)
        return base::fail("Nothing is being recorded");
    (void)handle->stop.try_send(std::monostate{});
    auto result = handle->result.recv_timeout(times.result);
    if (!result)
        return base::fail("The recording didn't finish");
    return std::move(*result);
}

// Signals the thread without waiting for it. The result receiver goes with the handle, so the
// samples are discarded.
void cancel_query_recording(RecorderSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (!slot.handle)
        return;
    (void)slot.handle->stop.try_send(std::monostate{});
    slot.handle.reset();
}

// The span points into recording.samples, so it is valid only while the recording lives and its
// samples stay unchanged.
base::Result<std::span<const float>> trim_query_recording(const QueryRecording& recording) {
    float peak = 0;
    for (float v : recording.samples)
        if (!std::isnan(v))
            peak = std::max(peak, std::fabs(v));
    // Past this check the loudest sample itself reaches the threshold, so the loop below is sure
    // to set `first` and `last`.
    if (recording.samples.empty() || peak < 0.001f)
        return base::fail(kHeardNothing);
    const float threshold = peak * 0.05f;
    std::size_t first = recording.samples.size(), last = 0;
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        if (std::fabs(recording.samples[i]) >= threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    // At 1000 Hz these are 10 and 50 samples, so sound from 300 to 600 is cut to 290 up to 650.
    // Both ends are held inside the recording.
    const std::size_t before = recording.rate / 100, after = recording.rate / 20;
    const std::size_t start = first < before ? 0 : first - before;
    const std::size_t end = std::min(last + after, recording.samples.size());
    return std::span<const float>(recording.samples).subspan(start, end - start);
}

}  // namespace vesk::takes
