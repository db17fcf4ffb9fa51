/*
 * Reads the notes and sequences that commands carry from JSON into records. Each record reader
 * opens the value against a field table, fills the members by index and calls finish() before
 * returning. The list readers apply one of these readers to the elements under a size limit that
 * depends on the command. The first failure ends the read and is passed up.
 */
#include "records/notes.hpp"

#include "base/json/read.hpp"
#include "records/note_bounds.hpp"

namespace vesk::records {
namespace {

// The true flag marks the fields read with defaulted() below; index and flag must stay in step
// with those calls.
constexpr json::FieldDef kNoteEventFields[] = {
    {"note"}, {"at", true}, {"length"}, {"velocity", true}};
constexpr json::FieldDef kSeqNoteFields[] = {{"note"}, {"start"}, {"length"}, {"velocity", true}};
constexpr json::FieldDef kSequenceFields[] = {{"notes"}, {"beats"}, {"bpm"}, {"preset"}};

}  // namespace

base::Result<NoteEvent> read_note_event(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "NoteEvent", kNoteEventFields));
    NoteEvent n;
    VESK_TRY(r.required(0, n.note, json::read_f32));
    // When "at" is missing the member keeps its 0.0, so the note starts with the request.
    VESK_TRY(r.defaulted(1, n.at, json::read_f64));
    VESK_TRY(r.required(2, n.length, json::read_f64));
    VESK_TRY(r.defaulted(3, n.velocity, json::read_f32));
    VESK_TRY(r.finish());
    return n;
}

base::Result<SeqNote> read_seq_note(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "SeqNote", kSeqNoteFields));
    SeqNote n;
    VESK_TRY(r.required(0, n.note, json::read_f32));
    VESK_TRY(r.required(1, n.start, json::read_f64));
    VESK_TRY(r.required(2, n.length, json::read_f64));
    VESK_TRY(r.defaulted(3, n.velocity, json::read_f32));
    VESK_TRY(r.finish());
    return n;
}

base::Result<std::vector<NoteEvent>> read_note_events(const json::Value& v) {
    return json::read_list(v, kPlayedNotes, read_note_event);
}

// This takes the clip limit of 100,000 notes, while the same SeqNote elements inside a Sequence
// are held to the pattern limit of 1,024.
base::Result<std::vector<SeqNote>> read_seq_notes(const json::Value& v) {
    return json::read_list(v, kClipNotes, read_seq_note);
}

base::Result<Sequence> read_sequence(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "Sequence", kSequenceFields));
    Sequence s;
    // The lambda supplies the limit and the element reader, as required() hands its reader just
    // the JSON value.
    VESK_TRY(r.required(0, s.notes, [](const json::Value& notes) {
        return json::read_list(notes, kPatternNotes, read_seq_note);
    }));
    VESK_TRY(r.required(1, s.beats, json::read_f64));
    VESK_TRY(r.required(2, s.bpm, json::read_f64));
    VESK_TRY(r.required(3, s.preset, read_preset));
    VESK_TRY(r.finish());
    return s;
}

base::Result<Sequence> sequence_arg(std::string_view command, std::string_view key,
                                    const json::Value& v) {
    return json::as_command_arg(read_sequence(v), command, key);
}

}  // namespace vesk::records
