// The output stream: opening it on the chosen device at the device's own rate, and the
// real-time callback that renders the mixer into the device's buffer.

#include <algorithm>

#include "audio/engine_state.hpp"
#include "audio/output_format.hpp"
#include "audio/output_stats.hpp"

namespace vesk::audio {
namespace {

// State the data callback owns, one per stream.
struct OutputFeed {
    std::shared_ptr<SharedMixer> mixer;
    EndedSink* ended = nullptr;
    std::vector<float> scratch;  // interleaved stereo; fixed size
    std::uint16_t channels = 2;
    SampleFormat format = SampleFormat::F32;
};

constexpr std::size_t kScratchFrames = 8192;

// Real time: try-locks the mixer, writes silence when the engine holds it (and counts
// that block when something was sounding). The scratch never grows: larger device
// buffers are mixed in pieces of 8192 frames.
void output_callback(OutputFeed& feed, void* buffer, std::size_t samples) noexcept {
    const std::size_t channels = feed.channels == 0 ? 1 : feed.channels;
    const std::size_t frames = samples / channels;
    SharedMixer& shared = *feed.mixer;
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (shared.sounding.load(std::memory_order_relaxed))
            note_silent_block();
        write_silence(buffer, samples, feed.format);
        return;
    }
    absorb_added_notes(shared.mixer, shared.handover);
    shared.mixer.volume_target = shared.volume_target.load(std::memory_order_relaxed);
    shared.mixer.click_enabled = shared.click_enabled.load(std::memory_order_relaxed);
    auto* out = static_cast<unsigned char*>(buffer);
    const std::size_t frame_bytes = channels * sample_format_bytes(feed.format);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kScratchFrames, frames - done);
        mix_voices(shared.mixer, feed.scratch.data(), n, feed.ended, &shared.handover);
        write_device_frames(feed.scratch.data(), n, out + done * frame_bytes, feed.channels,
                            feed.format);
        done += n;
    }
    shared.sounding.store(mixer_sounding(shared.mixer), std::memory_order_relaxed);
    publish_view(shared);
    if (frames * channels < samples)
        write_silence(out + frames * frame_bytes, samples - frames * channels, feed.format);
}

}  // namespace

void close_output_stream(EngineState& state) {
    state.stream.reset();
    // The last block's view no longer stands for anything.
    MixerLock lock(*state.mixer);
}

void open_output_stream(EngineState& state) {
    close_output_stream(state);
    OutputDevice& layer = *state.environment.device_layer;

    // An exact, case-sensitive name match, else the system default.
    std::optional<std::string> device;
    if (state.device_name) {
        if (auto list = layer.output_devices()) {
            for (const auto& d : *list) {
                if (d.name == *state.device_name) {
                    device = d.name;
                    break;
                }
            }
        }
    }
    if (!device)
        device = layer.default_output_device();
    if (!device) {
        emit(state, error_status(std::nullopt, "No audio output device found"));
        return;
    }
    auto config = layer.default_output_config(*device);
    if (!config) {
        emit(state,
             error_status(std::nullopt, "Audio output unavailable: " + config.error().message));
        return;
    }
    const std::uint32_t rate = config->sample_rate;
    if (!state.sample_cache.empty() && state.sample_cache.front_rate() != rate)
        state.sample_cache.clear();

    // A fresh mixer at the device rate, swapped in under the lock so that every holder of
    // the shared reference sees it.
    Mixer fresh = mixer_new(rate, state.volume);
    fresh.click_enabled = state.click;
    {
        MixerLock lock(*state.mixer);
        std::swap(state.mixer->mixer, fresh);
    }
    // `fresh` now holds the old contents and is freed here, outside the lock.
    for (Voice& v : fresh.voices)
        free_voice(*state.mixer, v);

    if (!is_writable_format(config->format)) {
        emit(state,
             error_status(std::nullopt, "Could not open audio output: unsupported sample format "
                                            + std::string(sample_format_name(config->format))));
        return;
    }
    auto feed = std::make_shared<OutputFeed>();
    feed->mixer = state.mixer;
    feed->ended = state.relay.get();
    feed->scratch.assign(2 * kScratchFrames, 0.0f);
    feed->channels = config->channels;
    feed->format = config->format;
    auto events = state.events_tx;
    auto stream = layer.build_output_stream(
        *device, *config,
        [feed](void* buffer, std::size_t samples) { output_callback(*feed, buffer, samples); },
        [events](std::string text) mutable {
            (void)events.try_send(StreamError{std::move(text)});
        });
    if (!stream) {
        emit(state,
             error_status(std::nullopt, "Could not open audio output: " + stream.error().message));
        return;
    }
    if (auto started = (*stream)->start(); !started) {
        stream->reset();
        emit(state,
             error_status(std::nullopt, "Could not open audio output: " + started.error().message));
        return;
    }
    state.stream = std::move(*stream);
    state.device_rate = rate;
}

}  // namespace vesk::audio
