/*
 * Converts a beat grid between its record and its JSON form. parse_rhythm turns text into a JSON
 * value and hands it to read_rhythm_value, while serialize_rhythm collects the output of
 * write_json. Both directions must use the same five keys in the same order.
 */
#include "records/rhythm.hpp"

#include <nlohmann/json.hpp>

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// The numbers passed to required and optional below are positions in this table, so moving an
// entry means renumbering those calls.
constexpr json::FieldDef kFields[] = {
    {"firstBeat"}, {"beatSeconds"}, {"downbeat"}, {"barBeats"}, {"subdivision"}};

}  // namespace

base::Result<Rhythm> read_rhythm_value(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "Rhythm", kFields));
    Rhythm out;
    VESK_TRY(r.required(0, out.first_beat, json::read_f64));
    VESK_TRY(r.required(1, out.beat_seconds, json::read_f64));
    VESK_TRY(r.optional(2, out.downbeat, json::read_u8));
    VESK_TRY(r.optional(3, out.bar_beats, json::read_u8));
    VESK_TRY(r.optional(4, out.subdivision, json::read_u8));
    VESK_TRY(r.finish());
    return out;
}

void write_json(json::Writer& w, const Rhythm& r) {
    w.begin_object();
    w.field_f64("firstBeat", r.first_beat);
    w.field_f64("beatSeconds", r.beat_seconds);
    w.field_int("downbeat", r.downbeat);
    w.field_int("barBeats", r.bar_beats);
    w.field_int("subdivision", r.subdivision);
    w.end_object();
}

std::string serialize_rhythm(const Rhythm& r) {
    json::Writer w;
    write_json(w, r);
    return w.take();
}

base::Result<Rhythm> parse_rhythm(std::string_view text) {
    // Fails on a repeated key before any field is read, so neither of two values is picked
    // silently.
    VESK_TRY_ASSIGN(const auto value, json::parse_text(text, json::DuplicateKeys::kFail));
    return read_rhythm_value(value);
}

}  // namespace vesk::records
