#pragma once
// audio/note_rings.hpp: synthesiser notes rendered ahead of the mixer's frame count, each
// into a ring of its own, so that the mixer can step back over frames it rendered (to
// replace a device's queue) without stepping the notes back: a note's sound of those
// frames is kept and mixed in again. What changes for a note is spliced in at the
// mixer's frame count: a release cross-fades from the kept sound into the release
// rendered from there, and a note not heard yet is dropped. A note lingers after its
// last frame for as long as the mixer may still step back over its sound.
//
// The engine makes the rings (keep_notes_ahead) before it hands notes over; a note
// without one is rendered straight into the mix, as before, and keeps the mixer from
// stepping back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/step_back.hpp"
#include "synth/synth_voice.hpp"

namespace vesk::audio {

// The notes in the mix: played notes and the sequencer's pattern, at most 64, and those
// taken out, which the engine thread frees (their rings are not freed on the device's
// thread).
struct NoteTrack {
    std::vector<synth::SynthVoice> voices;
    std::vector<synth::SynthVoice> retired;
};

// A track with room for every note it may hold (allocates).
NoteTrack note_track_new();

// The frames of a note's ring at `rate`.
std::size_t note_ring_frames(std::uint32_t rate) noexcept;

// Engine thread: gives each voice its ring (allocates).
void keep_notes_ahead(std::vector<synth::SynthVoice>& voices, std::uint32_t rate);

// Takes a voice in at the mixer's frame count `now`: its scheduled start becomes a delay.
// A note kept ahead whose start the count has passed is placed at its start, though not
// before `earliest` (the step-back floor, step_back.hpp).
void place_note(synth::SynthVoice& v, std::uint64_t now, std::uint64_t earliest) noexcept;

// Places the voices at `now` (place_note); the newest 64 are kept, the oldest go to the
// retired list. Allocates nothing.
void add_notes(NoteTrack& track, std::vector<synth::SynthVoice>&& voices, std::uint64_t now,
               std::uint64_t earliest) noexcept;

// Mixes the notes' sound of frames [from, from + frames) at `rate` into `buffer`,
// rendering each note ahead as far as the mixer has never been (`peak`, its furthest
// frame before), and retires notes nobody can hear any more. Real-time safe.
void mix_notes(NoteTrack& track, float* buffer, std::uint64_t from, std::size_t frames,
               std::uint64_t peak, std::uint32_t rate) noexcept;

// Whether every note keeps its sound ahead, so the mixer may step back.
bool notes_can_step_back(const NoteTrack& track) noexcept;

// Stopping notes at mixer frame `at` (every note, or the sequence's only): those not
// heard by then go, the others are released there.
void release_notes_at(NoteTrack& track, bool sequence_only, std::uint64_t at) noexcept;

// Sequence notes not heard by mixer frame `at` go; every other note stays.
void drop_unheard_sequence_notes(NoteTrack& track, std::uint64_t at) noexcept;

}  // namespace vesk::audio
