/*
 * Writes samples as JSON, alone, as an optional or as a list. The optional and list forms both end
 * in the overload for a single sample, so a row looks the same wherever it appears. That overload
 * emits each key even when its value is absent, and hands the beat grid to the writer in
 * rhythm.cpp.
 */
#include "records/sample.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const Sample& s) {
    w.begin_object();
    w.field_int("id", s.id);
    w.field_int("sourceId", s.source_id);
    w.field_str("path", s.path);
    w.field_str("name", s.name);
    w.field_str("ext", s.ext);
    w.field_str("dir", s.dir);
    w.field_str("pack", s.pack);
    w.field_f64("duration", s.duration);
    w.field_int("sampleRate", s.sample_rate);
    w.field_int("channels", s.channels);
    w.field_int("bitDepth", s.bit_depth);
    w.field_f64("bpm", s.bpm);
    w.field_str("bpmSource", s.bpm_source);
    w.field_str("key", s.key);
    w.field_str("keySource", s.key_source);
    w.field_int("keyPc", s.key_pc);
    w.field_int("keyMode", s.key_mode);
    w.field_str("camelot", s.camelot);
    w.field_str("kind", s.kind);
    w.field_str("category", s.category);
    w.field_strs("tags", s.tags);
    w.field_strs("userTags", s.user_tags);
    w.field_f64("peakDb", s.peak_db);
    w.field_f64("loudness", s.loudness);
    w.field_str("peaks", s.peaks);
    w.field_int("status", s.status);
    w.field_bool("favorite", s.favorite);
    w.field_bool("online", s.online);
    w.field_int("playCount", s.play_count);
    w.field_int("created", s.created);
    w.field_int("added", s.added);
    w.field_f64("beats", s.beats);
    // This is the sample's own floating-point value. The nested rhythm has a key of the same name,
    // holding a small integer.
    w.field_f64("barBeats", s.bar_beats);
    w.field_str("roll", s.roll);
    // The key must be followed by exactly one value, so the empty case needs an explicit null.
    w.key("rhythm");
    if (s.rhythm) {
        write_json(w, *s.rhythm);
    } else {
        w.null();
    }
    w.end_object();
}

void write_json(json::Writer& w, const std::optional<Sample>& s) {
    if (s) {
        // The dereference selects the single-sample overload; passing s itself would call this
        // function again without end.
        write_json(w, *s);
    } else {
        w.null();
    }
}

// An empty list gives [], not null.
void write_json(json::Writer& w, const std::vector<Sample>& rows) {
    w.begin_array();
    for (const auto& s : rows)
        write_json(w, s);
    w.end_array();
}

}  // namespace vesk::records
