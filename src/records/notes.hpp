#pragma once

// Note data the interface sends to the synthesiser and the sequencer ("play_notes",
// "play_sequence", "save_midi").

#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "records/enumerations.hpp"

namespace vesk::records {

// One note to play now.
struct NoteEvent {
    float note = 0;     // note number
    double at = 0.0;    // start, seconds after the request
    double length = 0;  // seconds
    float velocity = 1.0f;
    friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

// One note of a sequence, in beats.
struct SeqNote {
    float note = 0;
    double start = 0;
    double length = 0;
    float velocity = 1.0f;
    friend bool operator==(const SeqNote&, const SeqNote&) = default;
};

struct Sequence {
    std::vector<SeqNote> notes;
    double beats = 0;  // length of the sequence in beats
    double bpm = 0;
    Preset preset = Preset::kKeys;
    friend bool operator==(const Sequence&, const Sequence&) = default;
};

base::Result<NoteEvent> read_note_event(const json::Value& v);
base::Result<SeqNote> read_seq_note(const json::Value& v);
base::Result<Sequence> read_sequence(const json::Value& v);
base::Result<std::vector<NoteEvent>> read_note_events(const json::Value& v);
base::Result<std::vector<SeqNote>> read_seq_notes(const json::Value& v);

// Command arguments: a failure is the command's invalid-arguments text.
base::Result<Sequence> sequence_arg(std::string_view command, std::string_view key,
                                    const json::Value& v);

}  // namespace vesk::records
