/*
 * Writes MIDI clips and the input and output port lists as JSON. A clip's notes pass through the
 * vector template, which calls the note overload for each one; nested values are written by
 * whichever write_json overload fits their type.
 */
#include "records/midi_results.hpp"

#include "records/json_text.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const MidiClipNote& n) {
    w.begin_object();
    w.field_f64("start", n.start);
    w.field_f64("length", n.length);
    w.field_int("key", n.key);
    w.field_int("velocity", n.velocity);
    w.key("drum");
    // The key is already written, so each branch must write exactly one value. A note without a
    // drum role gets null and keeps the same set of fields.
    if (n.drum) {
        w.string(drum_role_name(*n.drum));
    } else {
        w.null();
    }
    w.end_object();
}

void write_json(json::Writer& w, const MidiClip& c) {
    w.begin_object();
    w.key("notes");
    write_json(w, c.notes);
    w.field_f64("beats", c.beats);
    w.field_f64("barBeats", c.bar_beats);
    w.field_int("tracks", c.tracks);
    w.field_int("channels", c.channels);
    w.end_object();
}

void write_json(json::Writer& w, const MidiInputs& m) {
    w.begin_object();
    w.field_strs("ports", m.ports);
    w.field_bool("ownPort", m.own_port);
    w.key("current");
    write_json(w, m.current);
    w.key("status");
    // Only inputs carry a status; the output record ends after current.
    write_json(w, m.status);
    w.end_object();
}

void write_json(json::Writer& w, const MidiOutputs& m) {
    w.begin_object();
    w.field_strs("ports", m.ports);
    w.field_bool("ownPort", m.own_port);
    w.key("current");
    write_json(w, m.current);
    w.end_object();
}

}  // namespace vesk::records
