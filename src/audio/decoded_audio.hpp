#pragma once
// audio/decoded_audio.hpp: a file decoded at the device rate, either in one piece or
// filled in the background while it already plays.
//
// A buffer filled in the background is allocated for the whole declared length before
// the first frame is written and never moves; its decoder publishes the frames written
// so far with a release store, and readers (the device callback among them) read only
// frames below the count they loaded with acquire. A decode whose length differs from
// the declared one, or that fails part way, ends `exact` false: what it published stays
// playable, and the cache decodes the file again in one piece the next time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vesk::audio {

struct DecodeProgress {
    std::atomic<std::uint64_t> frames{0};  // published frames
    std::atomic<bool> done{false};         // no more frames will come
    std::atomic<bool> exact{false};        // with `done`: every allocated frame is there
    std::atomic<bool> cancel{false};       // asks the decoder to stop (then not exact)
    std::mutex mutex;                      // for the waits of the engine thread only
    std::condition_variable changed;
};

// Shared, read-only for everyone but its decoder.
struct DecodedAudio {
    std::vector<float> samples;  // decoded in one piece: interleaved stereo at `sample_rate`
    std::uint32_t sample_rate = 0;
    // Decoded behind playback (else null and empty): the frames, allocated but not
    // cleared up front (clearing the whole length would delay the first sound).
    std::shared_ptr<DecodeProgress> progress;
    std::unique_ptr<float[]> filled;
    std::uint64_t filled_frames = 0;  // allocated
};

inline const float* frame_data(const DecodedAudio& audio) noexcept {
    return audio.progress ? audio.filled.get() : audio.samples.data();
}

// The length as allocated (or declared): the final one once the decode is exact.
inline std::uint64_t allocated_frames(const DecodedAudio& audio) noexcept {
    return audio.progress ? audio.filled_frames : audio.samples.size() / 2;
}

struct Availability {
    std::uint64_t frames = 0;  // readable frames
    bool complete = true;      // `frames` is the final length
};

// Real-time safe: loads `done` before the count, so a complete count is final.
inline Availability availability(const DecodedAudio& audio) noexcept {
    if (!audio.progress)
        return {audio.samples.size() / 2, true};
    const bool done = audio.progress->done.load(std::memory_order_acquire);
    return {audio.progress->frames.load(std::memory_order_acquire), done};
}

// Engine thread: waits until `frames` frames are readable or the decode has ended.
void wait_for_frames(const DecodedAudio& audio, std::uint64_t frames);

// Engine thread: waits for the end of the decode; the frames it gave.
std::span<const float> whole_samples(const DecodedAudio& audio);

// Decoder side: publishes `frames` frames (a count that only grows) and wakes waiters.
void publish_frames(DecodeProgress& progress, std::uint64_t frames);
void finish_decode(DecodeProgress& progress, bool exact);

}  // namespace vesk::audio
