/*
 * Reads a sample's processing parameters from JSON and writes them back as compact text. Reading
 * starts from a default ProcessParams and overwrites the fields that the input gives, so a missing
 * field keeps its default. Writing puts out the full set of fields in a fixed order, with null for
 * an absent optional one.
 */
#include "records/process_params.hpp"

#include <nlohmann/json.hpp>

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// Indexed by Mode in both directions, so the names must follow the enum's order.
constexpr std::string_view kModeNames[] = {"stretch", "repitch"};

// The position is the index used in read_process_params and also the place in the array form. All
// fields carry the flag, which is why {} and [] both read as the defaults.
constexpr json::FieldDef kFields[] = {
    {"rate", true},    {"semitones", true},   {"mode", true},      {"formants", true},
    {"reverse", true}, {"regionStart", true}, {"regionEnd", true}, {"fadeIn", true},
    {"fadeOut", true}, {"gainDb", true},      {"normalize", true}, {"crossfade", true},
    {"beat", true},    {"rhythm", true}};

}  // namespace

std::string_view mode_name(Mode mode) {
    return kModeNames[static_cast<int>(mode)];
}

base::Result<Mode> read_mode(const json::Value& v) {
    VESK_TRY_ASSIGN(const std::size_t index, json::read_unit_variant(v, kModeNames));
    return static_cast<Mode>(index);
}

base::Result<ProcessParams> read_process_params(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "ProcessParams", kFields));
    ProcessParams p;
    VESK_TRY(r.defaulted(0, p.rate, json::read_f64));
    VESK_TRY(r.defaulted(1, p.semitones, json::read_f64));
    VESK_TRY(r.defaulted(2, p.mode, read_mode));
    VESK_TRY(r.defaulted(3, p.formants, json::read_bool));
    VESK_TRY(r.defaulted(4, p.reverse, json::read_bool));
    // An optional field accepts null as none, while a defaulted one such as "rate" rejects null
    // and may just be left out.
    VESK_TRY(r.optional(5, p.region_start, json::read_f64));
    VESK_TRY(r.optional(6, p.region_end, json::read_f64));
    VESK_TRY(r.defaulted(7, p.fade_in, json::read_f64));
    VESK_TRY(r.defaulted(8, p.fade_out, json::read_f64));
    VESK_TRY(r.defaulted(9, p.gain_db, json::read_f64));
    VESK_TRY(r.defaulted(10, p.normalize, json::read_bool));
    VESK_TRY(r.defaulted(11, p.crossfade, json::read_f64));
    VESK_TRY(r.optional(12, p.beat, json::read_f64));
    VESK_TRY(r.optional(13, p.rhythm, read_rhythm_value));
    VESK_TRY(r.finish());
    return p;
}

base::Result<ProcessParams> process_params_arg(std::string_view command, std::string_view key,
                                               const json::Value& v) {
    return json::as_command_arg(read_process_params(v), command, key);
}

void write_json(json::Writer& w, const ProcessParams& p) {
    w.begin_object();
    w.field_f64("rate", p.rate);
    w.field_f64("semitones", p.semitones);
    w.field_str("mode", mode_name(p.mode));
    w.field_bool("formants", p.formants);
    w.field_bool("reverse", p.reverse);
    w.field_f64("regionStart", p.region_start);
    w.field_f64("regionEnd", p.region_end);
    w.field_f64("fadeIn", p.fade_in);
    w.field_f64("fadeOut", p.fade_out);
    w.field_f64("gainDb", p.gain_db);
    w.field_bool("normalize", p.normalize);
    w.field_f64("crossfade", p.crossfade);
    w.field_f64("beat", p.beat);
    w.key("rhythm");
    // The key is already written, so a value must follow: null when there is no rhythm, which also
    // keeps the set of keys the same for all parameters.
    if (p.rhythm) {
        write_json(w, *p.rhythm);
    } else {
        w.null();
    }
    w.end_object();
}

std::string serialize_process_params(const ProcessParams& p) {
    json::Writer w;
    write_json(w, p);
    return w.take();
}

}  // namespace vesk::records
