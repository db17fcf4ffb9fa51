#pragma once
// audio/output_stats.hpp: what the output callback counts, for benchmarks and tests.

#include <cstdint>

namespace vesk::audio {

// Blocks the output callback left silent because the engine held the mixer while
// something was sounding, over the process's life (every stream together).
std::uint64_t silent_blocks_while_sounding() noexcept;

// Blocks the callback put off to the device's next request because the engine held the
// mixer (not heard: the device still held enough sound).
std::uint64_t deferred_blocks() noexcept;

// Frames a stretched voice was left silent for because its feed had not rendered them
// when the device could wait no longer.
std::uint64_t fed_frames_short() noexcept;

// The callback's side; real-time safe.
void note_silent_block() noexcept;
void note_deferred_block() noexcept;
void note_fed_short(std::uint64_t frames) noexcept;

// How long the engine held the mixer lock, over the process's life: the longest hold,
// and the holds during which its thread was preempted, or in the instants around them
// (each a chance for the callback to find the lock taken for a whole time slice).
struct MixerHoldStats {
    std::uint64_t holds = 0;
    std::uint64_t longest_ns = 0;
    std::uint64_t preempted = 0;
};
MixerHoldStats mixer_hold_stats() noexcept;

// The engine's side, on leaving a hold.
void note_mixer_hold(std::uint64_t ns, bool preempted) noexcept;

// Changes to stretched voices over the process's life: the changes asked, the feeds
// spliced in for them, those made again for being too late to start where they were made
// for, and the furthest a splice moved a voice in its file.
struct RestretchStats {
    std::uint64_t asked = 0;
    std::uint64_t spliced = 0;
    std::uint64_t made_again = 0;
    std::uint64_t largest_jump_us = 0;  // microseconds of the file
    // The frame of the voice's sound where the latest splice started.
    std::uint64_t last_splice_frame = 0;
};
RestretchStats restretch_stats() noexcept;

// The engine's side.
void note_restretch_asked() noexcept;
void note_restretch_spliced(double jump_seconds, std::uint64_t from_frame) noexcept;
void note_restretch_made_again() noexcept;

}  // namespace vesk::audio
