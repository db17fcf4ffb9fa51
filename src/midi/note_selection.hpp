#pragma once

// Selections of a file's notes for its analysis and piano roll: chords, the notes
// that are not drums, the notes that may carry its key, and a thinned note roll.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "midi/midi_file.hpp"

namespace vesk::midi {

// Notes starting less than a sixty-fourth note (0.0625 beat) after the first note of
// the last group join it, so a slow strum splits into several groups. Input in the
// note model's order.
std::vector<std::vector<MidiNote>> group_chord_notes(std::span<const MidiNote> notes);

// The notes not on the drum channel (index 9), in order.
std::vector<MidiNote> non_drum_notes(std::span<const MidiNote> notes);

// Drum mode 0: all notes; 1: the notes off the drum channel; 2 (all drums): none.
std::vector<MidiNote> key_source_notes(std::span<const MidiNote> notes, std::uint8_t drum_mode);

std::vector<std::uint8_t> note_pitches(std::span<const MidiNote> notes);

// For i in first .. end - 1, word number floor(i * step) (saturating, never negative,
// and never past the last word).
std::vector<std::uint32_t> decimate_roll(std::span<const std::uint32_t> words, double step,
                                         std::size_t first, std::size_t end);

}  // namespace vesk::midi
