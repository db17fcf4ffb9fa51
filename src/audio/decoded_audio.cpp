#include "audio/decoded_audio.hpp"

namespace vesk::audio {

void wait_for_frames(const DecodedAudio& audio, std::uint64_t frames) {
    if (!audio.progress)
        return;
    DecodeProgress& p = *audio.progress;
    std::unique_lock lock(p.mutex);
    p.changed.wait(lock, [&] {
        return p.done.load(std::memory_order_acquire)
               || p.frames.load(std::memory_order_acquire) >= frames;
    });
}

std::span<const float> whole_samples(const DecodedAudio& audio) {
    if (!audio.progress)
        return audio.samples;
    wait_for_frames(audio, UINT64_MAX);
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

void finish_decode(DecodeProgress& progress, bool exact) {
    {
        std::lock_guard lock(progress.mutex);
        progress.exact.store(exact, std::memory_order_relaxed);
        progress.done.store(true, std::memory_order_release);
    }
    progress.changed.notify_all();
}

}  // namespace vesk::audio
