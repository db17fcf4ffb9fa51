#pragma once
// audio/decoded_audio.hpp: a file decoded at the device rate, either in one piece or
// filled in the background while it already plays.
//
// A buffer filled in the background is allocated for the whole declared length before
// the first frame is written and never moves; its decoder publishes the frames written
// so far with a release store, and readers (the device callback among them) read only
// frames below the count they loaded with acquire. Ahead of that count, a play or seek
// asks for a part to be decoded first; whole chunks of such a part are published one
// by one, each with a release store of its bit, and are never written again (the
// decode from the start passes over them). A decode that lost frames (the file is
// longer than it declared, an error part way, a cancel) ends `exact` false: what it
// published stays playable, and the cache decodes the file again the next time.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vesk::audio {

// Frames per published chunk ahead of the decoded start.
inline constexpr std::uint64_t kChunkFrames = 4096;
inline constexpr std::uint64_t kNoRequest = UINT64_MAX;

struct DecodeProgress {
    // `chunks` chunks of kChunkFrames frames (the last may be shorter), none published.
    explicit DecodeProgress(std::uint64_t chunks = 0)
        : chunk_count(chunks), chunk_bits(new std::atomic<std::uint64_t>[(chunks + 63) / 64]) {
        for (std::uint64_t i = 0; i < (chunks + 63) / 64; ++i)
            chunk_bits[i].store(0, std::memory_order_relaxed);
    }
    std::atomic<std::uint64_t> frames{0};           // published frames from the start
    std::atomic<bool> done{false};                  // no more frames will come
    std::atomic<bool> exact{false};                 // with `done`: every frame of the file is there
    std::atomic<bool> cancel{false};                // asks the decoder to stop (then not exact)
    std::atomic<std::uint64_t> wanted{kNoRequest};  // a frame to decode from first
    const std::uint64_t chunk_count;
    std::unique_ptr<std::atomic<std::uint64_t>[]> chunk_bits;  // published chunks ahead
    std::mutex mutex;  // for the waits of the engine thread only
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

// The length as allocated (or declared); a file may end sooner (see `frames`).
inline std::uint64_t allocated_frames(const DecodedAudio& audio) noexcept {
    return audio.progress ? audio.filled_frames : audio.samples.size() / 2;
}

struct Availability {
    std::uint64_t frames = 0;  // readable frames from the start
    bool complete = true;      // `frames` is the final length
};

// Real-time safe: loads `done` before the count, so a complete count is final.
inline Availability availability(const DecodedAudio& audio) noexcept {
    if (!audio.progress)
        return {audio.samples.size() / 2, true};
    const bool done = audio.progress->done.load(std::memory_order_acquire);
    return {audio.progress->frames.load(std::memory_order_acquire), done};
}

inline bool chunk_published(const DecodeProgress& p, std::uint64_t chunk) noexcept {
    return chunk < p.chunk_count
           && (p.chunk_bits[chunk / 64].load(std::memory_order_acquire) >> (chunk % 64) & 1) != 0;
}

// Readable frames [begin, end) around frame `at`: the run of published frames that
// holds it, looked at up to `at + reach` (end = begin = at when `at` is not readable).
// Its begin is at most one chunk before `at`.
// Real-time safe.
struct ReadableRun {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};
inline ReadableRun readable_run(const DecodedAudio& audio, std::uint64_t at,
                                std::uint64_t reach) noexcept {
    const Availability a = availability(audio);
    if (a.complete)
        return {0, a.frames};
    const DecodeProgress& p = *audio.progress;
    if (at < a.frames) {
        // The frames decoded in order, and the chunks decoded ahead that they have just
        // reached: the run does not shrink to the in-order part as that catches up.
        std::uint64_t end = a.frames;
        for (std::uint64_t c = a.frames / kChunkFrames; end < at + reach && chunk_published(p, c);
             ++c)
            end = std::max(end, std::min((c + 1) * kChunkFrames, audio.filled_frames));
        return {0, end};
    }
    std::uint64_t chunk = at / kChunkFrames;
    if (!chunk_published(p, chunk))
        return {at, at};
    // One chunk back at most: enough for the reads around a position.
    const std::uint64_t begin = chunk > 0 && chunk_published(p, chunk - 1)
                                    ? (chunk - 1) * kChunkFrames
                                    : chunk * kChunkFrames;
    while (chunk_published(p, chunk + 1) && (chunk + 1) * kChunkFrames < at + reach)
        ++chunk;
    return {begin, std::min((chunk + 1) * kChunkFrames, audio.filled_frames)};
}

// True when frames [from, to) are readable.
inline bool frames_readable(const DecodedAudio& audio, std::uint64_t from,
                            std::uint64_t to) noexcept {
    if (to <= from)
        return true;
    const ReadableRun run = readable_run(audio, from, to - from);
    return run.begin <= from && run.end >= std::min(to, allocated_frames(audio));
}

// Engine thread: asks the decoder to decode from frame `at` first when that is ahead of
// what is readable.
void request_frames_from(const DecodedAudio& audio, std::uint64_t at);

// Waits until frames [from, to) are readable or the decode has ended or was cancelled
// (a cancelled decode stuck in a read may never end).
void wait_for_frames(const DecodedAudio& audio, std::uint64_t from, std::uint64_t to);

// Waits for the end of the decode, or its cancel; the frames it gave (after a cancel,
// those published so far).
std::span<const float> whole_samples(const DecodedAudio& audio);

// Asks the decoder to stop and wakes whoever waits for its frames.
void cancel_decode(DecodeProgress& progress);

// Decoder side: publishes `frames` frames (a count that only grows) and wakes waiters.
void publish_frames(DecodeProgress& progress, std::uint64_t frames);
// Decoder side: publishes a chunk whose frames are all written.
void publish_chunk(DecodeProgress& progress, std::uint64_t chunk);
void finish_decode(DecodeProgress& progress, bool exact);

}  // namespace vesk::audio
