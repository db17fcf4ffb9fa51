/*
 * Reads the library filter, its key part and the page query from JSON into structs that already
 * hold their defaults. Each reader opens a record against a field table, fetches the fields by
 * their index in that table, then finishes the record. The readers nest: a query reads its filters
 * with read_filters, which reads the key with read_key_filter. A failure in any step is returned
 * as the error of the whole read.
 */
#include "records/filters.hpp"

#include <nlohmann/json.hpp>

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// The position in the table is both the index used in read_key_filter and the place of the value
// in the array form, so [9,1] means pc 9, mode 1. The true flag marks a field that may be left
// out.
constexpr json::FieldDef kKeyFields[] = {{"pc"},
                                         {"mode"},
                                         {"compatible", true},
                                         {"includeUnpitched", true},
                                         {"rootInScale", true},
                                         {"scale", true},
                                         {"byNotes", true}};

// There are 23 entries, numbered 0 to 22. Inserting one in the middle shifts the later indexes in
// read_filters and changes what callers' arrays mean; appending at the end does neither.
constexpr json::FieldDef kFilterFields[] = {
    {"text", true},        {"songsOnly", true},   {"kind", true},       {"categories", true},
    {"bpmMin", true},      {"bpmMax", true},      {"halfDouble", true}, {"subdivisions", true},
    {"key", true},         {"durMin", true},      {"durMax", true},     {"formats", true},
    {"channels", true},    {"sampleRates", true}, {"tags", true},       {"excludeTags", true},
    {"createdFrom", true}, {"createdTo", true},   {"favorites", true},  {"collectionId", true},
    {"sourceId", true},    {"dir", true},         {"recent", true}};

constexpr json::FieldDef kQueryFields[] = {{"filters", true}, {"sort", true},  {"desc", true},
                                           {"offset", true},  {"limit", true}, {"seed", true}};

// These three wrappers bind the shared kFilterValues limit to an element reader, giving the
// one-argument form that the field calls below take.
base::Result<std::vector<std::string>> strings(const json::Value& v) {
    return json::read_list(v, kFilterValues, json::read_string);
}
base::Result<std::vector<std::uint8_t>> u8s(const json::Value& v) {
    return json::read_list(v, kFilterValues, json::read_u8);
}
base::Result<std::vector<std::int64_t>> i64s(const json::Value& v) {
    return json::read_list(v, kFilterValues, json::read_i64);
}

}  // namespace

base::Result<KeyFilter> read_key_filter(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "KeyFilter", kKeyFields));
    KeyFilter k;
    // Only pc and mode are required. An empty object fails on pc, the first one read.
    VESK_TRY(r.required(0, k.pc, json::read_u8));
    VESK_TRY(r.required(1, k.mode, json::read_u8));
    VESK_TRY(r.defaulted(2, k.compatible, json::read_bool));
    VESK_TRY(r.defaulted(3, k.include_unpitched, json::read_bool));
    VESK_TRY(r.defaulted(4, k.root_in_scale, json::read_bool));
    // Absent or null leaves scale empty, while [] gives a present list with no steps; the two
    // remain distinct for the caller.
    VESK_TRY(r.optional(5, k.scale, u8s));
    VESK_TRY(r.defaulted(6, k.by_notes, json::read_bool));
    VESK_TRY(r.finish());
    return k;
}

base::Result<Filters> read_filters(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "Filters", kFilterFields));
    Filters f;
    // A defaulted field keeps its struct value when absent but rejects null, so "text":null is an
    // error. An optional field takes null as no value, so "kind":null reads the same as leaving it
    // out.
    VESK_TRY(r.defaulted(0, f.text, json::read_string));
    VESK_TRY(r.defaulted(1, f.songs_only, json::read_bool));
    VESK_TRY(r.optional(2, f.kind, json::read_string));
    VESK_TRY(r.defaulted(3, f.categories, strings));
    VESK_TRY(r.optional(4, f.bpm_min, json::read_f64));
    VESK_TRY(r.optional(5, f.bpm_max, json::read_f64));
    VESK_TRY(r.defaulted(6, f.half_double, json::read_bool));
    VESK_TRY(r.defaulted(7, f.subdivisions, u8s));
    VESK_TRY(r.optional(8, f.key, read_key_filter));
    VESK_TRY(r.optional(9, f.dur_min, json::read_f64));
    VESK_TRY(r.optional(10, f.dur_max, json::read_f64));
    VESK_TRY(r.defaulted(11, f.formats, strings));
    VESK_TRY(r.optional(12, f.channels, json::read_i64));
    VESK_TRY(r.defaulted(13, f.sample_rates, i64s));
    VESK_TRY(r.defaulted(14, f.tags, strings));
    VESK_TRY(r.defaulted(15, f.exclude_tags, strings));
    VESK_TRY(r.optional(16, f.created_from, json::read_i64));
    VESK_TRY(r.optional(17, f.created_to, json::read_i64));
    VESK_TRY(r.defaulted(18, f.favorites, json::read_bool));
    VESK_TRY(r.optional(19, f.collection_id, json::read_i64));
    VESK_TRY(r.optional(20, f.source_id, json::read_i64));
    VESK_TRY(r.optional(21, f.dir, json::read_string));
    VESK_TRY(r.optional(22, f.recent, json::read_string));
    VESK_TRY(r.finish());
    return f;
}

base::Result<QueryRequest> read_query_request(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "QueryRequest", kQueryFields));
    QueryRequest q;
    // Without filters the query selects everything, but an explicit null reaches read_filters and
    // is refused.
    VESK_TRY(r.defaulted(0, q.filters, read_filters));
    VESK_TRY(r.defaulted(1, q.sort, json::read_string));
    VESK_TRY(r.defaulted(2, q.desc, json::read_bool));
    VESK_TRY(r.defaulted(3, q.offset, json::read_i64));
    // The default of 100 comes from the QueryRequest struct, not from this call.
    VESK_TRY(r.defaulted(4, q.limit, json::read_i64));
    VESK_TRY(r.defaulted(5, q.seed, json::read_i64));
    VESK_TRY(r.finish());
    return q;
}

}  // namespace vesk::records
