#pragma once
// audio/voice_history.hpp: what a voice rendered in the mixer's last frames, stretch by
// stretch, so that stepping the mixer back moves the voice by exactly what it rendered
// in the frames stepped over: each stretch keeps its own rate, and a pause leaves a gap
// in which the voice moved not at all.
//
// Bounded: the newest kVoiceHistoryRuns runs are kept (a run is a stretch of contiguous
// blocks at one rate), which cover the mixer's furthest step back many times over; a
// step back past the oldest run kept moves the voice only as far as the runs go.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::audio {

inline constexpr std::size_t kVoiceHistoryRuns = 32;

struct VoiceRun {
    std::uint64_t end = 0;     // the mixer frame after the run's last
    std::uint64_t frames = 0;  // output frames, ending at `end`
    double span = 0;           // source frames moved over in them
    double rate = 1.0;         // source frames per output frame while rendering it
    bool looped = false;       // rendered looping: a step back over it may cross the wrap
};

struct VoiceHistory {
    std::array<VoiceRun, kVoiceHistoryRuns> runs{};
    std::size_t first = 0;  // index of the oldest run
    std::size_t count = 0;
    bool dropped = false;  // older runs were let go for room
};

// What the voice rendered from mixer frame `start` on.
struct RenderedSince {
    std::uint64_t frames = 0;
    double span = 0;
    bool looped = false;  // some of it was rendered looping
};

// The voice rendered `frames` output frames ending at mixer frame `end`, moving `span`
// source frames at `rate`, looping or not. Real-time safe.
void note_run(VoiceHistory& history, std::uint64_t end, std::uint64_t frames, double span,
              double rate, bool looped = false) noexcept;

// The voice rendered `frames` output frames ending at mixer frame `end` at `rate`, from
// source position `from` to `to`; `loop` is the frame count a looping voice wraps at (0:
// it does not loop). Real-time safe.
void note_block(VoiceHistory& history, std::uint64_t end, std::uint64_t frames, double from,
                double to, double rate, double loop) noexcept;

// What the voice rendered from mixer frame `start` on. Real-time safe.
RenderedSince rendered_since(const VoiceHistory& history, std::uint64_t start) noexcept;

// Forgets what the voice rendered from `start` on, as when the mixer steps back to it;
// returns what was forgotten. Real-time safe.
RenderedSince forget_since(VoiceHistory& history, std::uint64_t start) noexcept;

// Whether the voice has rendered anything the history still holds.
inline bool has_rendered(const VoiceHistory& history) noexcept {
    return history.count > 0 || history.dropped;
}

}  // namespace vesk::audio
