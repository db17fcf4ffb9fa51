#pragma once
// synth/voice_list.hpp: the mixer's list of synthesiser voices. Every operation runs
// with the mixer lock held; cull_synth_voices also runs on the device's thread, so it
// hands removed voices to a retired list instead of freeing them there.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/synth_voice.hpp"

namespace vesk::synth {

inline constexpr std::size_t kMaxSynthVoices = 64;
inline constexpr std::size_t kSynthVoiceRoom = 80;

// Turns each new voice's scheduled start into a delay from `now` (the mixer's frame
// count), appends them and keeps the newest 64.
void add_synth_voices(std::vector<SynthVoice>& voices, std::vector<SynthVoice> added,
                      std::uint64_t now);

// Stopping notes: voices that have not started go, the others are released.
void release_synth_voices(std::vector<SynthVoice>& voices);

// Sequence notes that have not started go; every other voice stays as it is.
void drop_pending_sequence_notes(std::vector<SynthVoice>& voices);

// Removes the finished voices, keeping the others in order. Removed voices move into
// `retired` while it has room (no allocation), so their memory is freed elsewhere.
void cull_synth_voices(std::vector<SynthVoice>& voices, std::vector<SynthVoice>* retired) noexcept;

}  // namespace vesk::synth
