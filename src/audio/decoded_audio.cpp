/*
 * Lets threads sleep until a background decode has the frames they need, ends or is cancelled.
 * Each change to the progress is stored under the mutex and notified after unlocking: without the
 * lock, a waiter could test its condition just before the store, miss the notify and sleep on.
 */
#include "audio/decoded_audio.hpp"

namespace vesk::audio {

void request_frames_from(const DecodedAudio& audio, std::uint64_t at) {
    if (!audio.progress || frames_readable(audio, at, at + 1))
        return;
    // Relaxed is enough, as only a frame number passes here, no samples; a newer request
    // overwrites the older.
    audio.progress->wanted.store(at, std::memory_order_relaxed);
}

void wait_for_frames(const DecodedAudio& audio, std::uint64_t from, std::uint64_t to) {
    if (!audio.progress)
        return;
    DecodeProgress& p = *audio.progress;
    std::unique_lock lock(p.mutex);
    p.changed.wait(lock, [&] {
        return p.done.load(std::memory_order_acquire) || p.cancel.load(std::memory_order_relaxed)
               || frames_readable(audio, from, to);
    });
}

std::span<const float> whole_samples(const DecodedAudio& audio) {
    if (!audio.progress)
        return audio.samples;
    {
        DecodeProgress& p = *audio.progress;
        std::unique_lock lock(p.mutex);
        p.changed.wait(lock, [&] {
            return p.done.load(std::memory_order_acquire)
                   || p.cancel.load(std::memory_order_relaxed);
        });
    }
    // Counts frames in order from the start, so after a cancel, chunks published ahead of them are
    // left out.
    const std::uint64_t n = audio.progress->frames.load(std::memory_order_acquire);
    return std::span<const float>(audio.filled.get(), 2 * n);
}

void publish_frames(DecodeProgress& progress, std::uint64_t frames) {
    {
        std::lock_guard lock(progress.mutex);
        progress.frames.store(frames, std::memory_order_release);
    }
    progress.changed.notify_all();
}

void publish_chunk(DecodeProgress& progress, std::uint64_t chunk) {
    {
        std::lock_guard lock(progress.mutex);
        // Chunk 70 is bit 6 of word 1. The index is not checked: it must be below chunk_count.
        progress.chunk_bits[chunk / 64].fetch_or(std::uint64_t{1} << (chunk % 64),
                                                 std::memory_order_release);
    }
    progress.changed.notify_all();
}

void cancel_decode(DecodeProgress& progress) {
    {
        std::lock_guard lock(progress.mutex);
        progress.cancel.store(true, std::memory_order_relaxed);
    }
    progress.changed.notify_all();
}

void finish_decode(DecodeProgress& progress, bool exact) {
    {
        std::lock_guard lock(progress.mutex);
        // Stored before done, so that whoever loads done as true with acquire also sees this
        // value.
        progress.exact.store(exact, std::memory_order_relaxed);
        progress.done.store(true, std::memory_order_release);
    }
    progress.changed.notify_all();
}

}  // namespace vesk::audio
