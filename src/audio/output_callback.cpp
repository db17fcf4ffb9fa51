#include "audio/output_callback.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/mixer_rewind.hpp"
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

// Real time: try-locks the mixer. When the engine holds it the block is put off to the
// device's next request if the device can wait, else written as silence (and counted
// when something was sounding). The scratch never grows: larger device buffers are
// mixed in pieces of 8192 frames.
Filled output_callback(OutputFeed& feed, void* buffer, std::size_t samples,
                       bool can_wait) noexcept {
    const std::size_t channels = feed.channels == 0 ? 1 : feed.channels;
    const std::size_t frames = samples / channels;
    SharedMixer& shared = *feed.mixer;
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        const bool sounding = shared.sounding.load(std::memory_order_relaxed);
        if (can_wait) {
            if (sounding)
                note_deferred_block();
            return Filled::Nothing;
        }
        if (sounding)
            note_silent_block();
        write_silence(buffer, samples, feed.format);
        return Filled::Kept;
    }
    // A voice would reach past what its decode has published and fall silent in the
    // middle of the block: while the device can wait, the block waits for the decode.
    if (can_wait && !mixer_has_audio_for(shared.mixer, frames))
        return Filled::Nothing;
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
    // A voice waiting for its decode keeps the queue short too: nothing replaces the
    // queue when its audio comes, so it is heard only behind what is queued by then.
    const Mixer& m = shared.mixer;
    return mixer_can_step_back(m) && !m.waiting_for_source ? Filled::Replaceable : Filled::Kept;
}

std::size_t rewind_callback(SharedMixer& shared, std::size_t frames) noexcept {
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    absorb_added_notes(shared.mixer, shared.handover);
    const std::size_t back = rewind_mixer(shared.mixer, frames);
    if (back > 0)
        publish_view(shared);
    return back;
}

}  // namespace

RewindCallback make_rewind_callback(std::shared_ptr<SharedMixer> mixer) {
    return [mixer = std::move(mixer)](std::size_t frames) {
        return rewind_callback(*mixer, frames);
    };
}

DataCallback make_output_callback(std::shared_ptr<SharedMixer> mixer, EndedSink* ended,
                                  const StreamConfig& config) {
    auto feed = std::make_shared<OutputFeed>();
    feed->mixer = std::move(mixer);
    feed->ended = ended;
    feed->scratch.assign(2 * kScratchFrames, 0.0f);
    feed->channels = config.channels;
    feed->format = config.format;
    return [feed](void* buffer, std::size_t samples, bool can_wait) {
        return output_callback(*feed, buffer, samples, can_wait);
    };
}

}  // namespace vesk::audio
