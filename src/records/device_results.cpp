/*
 * Writes results as JSON objects, one write_json overload per type. A nested record is written by
 * naming its key and then calling the overload for its value, so ClearRenders goes through
 * RendersUsage down to UsageBucket. The writer passed along holds the output, and the members
 * appear in the order of the calls.
 */
#include "records/device_results.hpp"

#include "records/json_text.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const UsageBucket& u) {
    w.begin_object();
    w.field_int("files", u.files);
    w.field_int("bytes", u.bytes);
    w.end_object();
}

void write_json(json::Writer& w, const RendersUsage& u) {
    w.begin_object();
    w.field_str("path", u.path);
    // key() writes only the name, so the value has to follow at once, before another key.
    w.key("all");
    write_json(w, u.all);
    w.key("olderThanWeek");
    write_json(w, u.older_than_week);
    w.key("olderThanMonth");
    write_json(w, u.older_than_month);
    w.key("scratch");
    write_json(w, u.scratch);
    w.end_object();
}

void write_json(json::Writer& w, const ClearRenders& c) {
    w.begin_object();
    w.key("cleared");
    write_json(w, c.cleared);
    // Sent beside "cleared", so a clearing that worked only in part reports both figures.
    w.field_int("failed", c.failed);
    w.key("usage");
    write_json(w, c.usage);
    w.end_object();
}

void write_json(json::Writer& w, const TakesListing& t) {
    w.begin_object();
    w.field_int("sourceId", t.source_id);
    w.key("rows");
    // The overload for a list of samples comes from the included headers, not from this set.
    write_json(w, t.rows);
    w.field_int("bytes", t.bytes);
    w.end_object();
}

void write_json(json::Writer& w, const OutputDevices& d) {
    w.begin_object();
    w.field_strs("devices", d.devices);
    // Unlike the device names, this is an optional: there may be no stored setting.
    w.field_str("current", d.current);
    w.end_object();
}

void write_json(json::Writer& w, const RecordSettings& s) {
    w.begin_object();
    w.field_str("format", s.format);
    w.field_str("retention", s.retention);
    w.field_str("shortcut", s.shortcut);
    w.field_str("recordings", s.recordings);
    w.end_object();
}

void write_json(json::Writer& w, const WaveformDetail& d) {
    w.begin_object();
    w.field_strs("channels", d.channels);
    w.field_f64("duration", d.duration);
    w.end_object();
}

void write_json(json::Writer& w, const FontInfo& f) {
    w.begin_object();
    w.field_str("family", f.family);
    w.field_bool("mono", f.mono);
    w.end_object();
}

}  // namespace vesk::records
