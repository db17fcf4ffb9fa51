#pragma once

// The analysis of one queued sample: its row is read again, its name and folders are
// read for tempo, key, kind, category and tags, and the file itself is either read as
// MIDI notes (tempo, part, drum use, key, note roll) or decoded and measured as audio
// (with its embedded tags). Every problem becomes a failed outcome, never an error.

#include <cstdint>
#include <span>
#include <vector>

#include "db/analysis_queue.hpp"

namespace vesk::midi {
struct MidiNote;
}

namespace vesk::indexer {

// Rolls longer than this are thinned.
inline constexpr std::size_t kMaxRollNotes = 256;

// Runs on any analysis thread; takes only the reader connection, for one statement.
// A row that is gone or can't be read gives "No longer in the library" with the job's
// own id and path; a file that can't be loaded or decoded gives the loader's text.
db::AnalysisOutcome analyze_job(db::Db& db, const db::AnalysisJob& job);

// One word per note, in the notes' order: start byte | length byte << 8 | pitch or
// drum class (0x80 + class) << 16 | velocity << 24, start and length as fractions of
// `length_beats` on a 0-255 scale. `drum_mode` as in midi/notes_in.hpp.
std::vector<std::uint32_t> encode_note_roll(std::span<const midi::MidiNote> notes,
                                            double length_beats, std::uint8_t drum_mode);

// Caps a roll at kMaxRollNotes words: sorted by start, pitch and longest first, a
// note repeating the start and pitch of the one before goes, and what is still too
// long keeps every (count / 256)-th word. A roll within the cap is left as it is.
std::vector<std::uint32_t> thin_note_roll(std::vector<std::uint32_t> words);

}  // namespace vesk::indexer
