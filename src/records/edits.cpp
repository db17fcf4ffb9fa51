/*
 * Reads the user's tempo and key edits and a rename from JSON. Both edits work alike: the "to" tag
 * picks the variant, variants without fields return early, and the remaining one reads its fields
 * from the same value.
 */
#include "records/edits.hpp"

#include <nlohmann/json.hpp>

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// These tags and kKeyTags must keep the order of their To enumerations, because the index is cast:
// "noTempo" is 1, kNoTempo.
constexpr std::string_view kTempoTags[] = {"bpm", "noTempo", "detected"};
constexpr std::string_view kKeyTags[] = {"key", "noKey", "detected"};
constexpr json::FieldDef kBpmFields[] = {{"bpm"}};
constexpr json::FieldDef kKeyFields[] = {{"pc"}, {"mode"}};
constexpr json::FieldDef kRenameFields[] = {{"id"}, {"name"}};

}  // namespace

base::Result<TempoChange> read_tempo_change(const json::Value& v) {
    VESK_TRY_ASSIGN(const auto tagged, json::read_tagged(v, "TempoChange", "to", kTempoTags));
    TempoChange out;
    out.to = static_cast<TempoChange::To>(tagged.variant);
    // "noTempo" and "detected" carry nothing, so bpm stays 0 and has no meaning for them.
    if (out.to != TempoChange::To::kBpm) {
        VESK_TRY(json::unit_variant_content(tagged));
        return out;
    }
    auto r = json::RecordReader::variant(v, tagged.array_form, "TempoChange::Bpm", kBpmFields);
    VESK_TRY(r.required(0, out.bpm, json::read_f64));
    VESK_TRY(r.finish());
    return out;
}

base::Result<KeyChange> read_key_change(const json::Value& v) {
    VESK_TRY_ASSIGN(const auto tagged, json::read_tagged(v, "KeyChange", "to", kKeyTags));
    KeyChange out;
    out.to = static_cast<KeyChange::To>(tagged.variant);
    if (out.to != KeyChange::To::kKey) {
        VESK_TRY(json::unit_variant_content(tagged));
        return out;
    }
    auto r = json::RecordReader::variant(v, tagged.array_form, "KeyChange::Key", kKeyFields);
    // pc and mode are bounded here only by their type, 0 to 255.
    VESK_TRY(r.required(0, out.pc, json::read_u8));
    VESK_TRY(r.required(1, out.mode, json::read_u8));
    VESK_TRY(r.finish());
    return out;
}

base::Result<RenameRequest> read_rename_request(const json::Value& v) {
    // A rename has no tag, so its array form starts with the id: [7,"Kick"].
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "RenameRequest", kRenameFields));
    RenameRequest out;
    VESK_TRY(r.required(0, out.id, json::read_i64));
    VESK_TRY(r.required(1, out.name, json::read_string));
    VESK_TRY(r.finish());
    return out;
}

}  // namespace vesk::records
