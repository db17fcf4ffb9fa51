/*
 * Writes the small event payloads as JSON through a writer the caller owns. The struct overloads
 * emit one object each with fixed field names; the CaptureState overload emits a bare string.
 */
#include "records/events.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const DawTempo& e) {
    w.begin_object();
    w.field_f64("bpm", e.bpm);
    w.end_object();
}

void write_json(json::Writer& w, const DawClock& e) {
    w.begin_object();
    w.field_str("state", daw_clock_state_name(e.state));
    // Here bpm is a std::optional, unlike in the other payloads, so this call relies on a
    // field_f64 that accepts an empty value.
    w.field_f64("bpm", e.bpm);
    w.end_object();
}

void write_json(json::Writer& w, const LabTransport& e) {
    w.begin_object();
    w.field_bool("playing", e.playing);
    w.field_f64("beat", e.beat);
    w.field_f64("bpm", e.bpm);
    w.end_object();
}

void write_json(json::Writer& w, const RecordLevel& e) {
    w.begin_object();
    w.field_f32("level", e.level);
    w.field_f32("seconds", e.seconds);
    w.field_bool("done", e.done);
    w.end_object();
}

void write_json(json::Writer& w, const TakeLanded& e) {
    w.begin_object();
    w.field_int("id", e.id);
    w.field_bool("recovered", e.recovered);
    w.end_object();
}

void write_json(json::Writer& w, CaptureState s) {
    w.string(capture_state_name(s));
}

}  // namespace vesk::records
