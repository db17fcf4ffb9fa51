#pragma once

// How many notes the note lists of the synthesiser's commands may hold (notes.hpp reads
// them within these).

#include "base/json/read.hpp"

namespace vesk::records {

// Notes played at once ("play_notes"): the synthesiser sounds at most 64 voices, the
// newest.
inline constexpr json::ListBound kPlayedNotes{64, "At most 64 notes can be played at once"};
// A pattern of the note lab ("play_sequence"): many bars of chords.
inline constexpr json::ListBound kPatternNotes{1'024, "A pattern can hold at most 1,024 notes"};
// A clip written as a MIDI file ("save_midi"): far longer than a scale or a progression.
inline constexpr json::ListBound kClipNotes{100'000, "A MIDI clip can hold at most 100,000 notes"};

}  // namespace vesk::records
