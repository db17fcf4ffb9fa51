/*
 * Turns JSON sent by the interface into take options and a recording source. A source is read in
 * two steps: the "kind" tag picks the variant, then that variant's reader takes its fields from
 * the same value. Fields are asked for by their index in the tables below, and the first read that
 * fails ends the function with its error.
 */
#include "records/capture.hpp"

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// The position here is both the index used in read_take_options and the slot in the array form:
// [true,null,false,null,0] has keepGoing at 2 and utcOffset at 4.
constexpr json::FieldDef kTakeFields[] = {
    {"startOnSound"}, {"stopAfter"}, {"keepGoing"}, {"thresholdDb"}, {"utcOffset"}};
// Must keep the order of SourceSpec::Kind, since the index found here is cast to it: "app" is 1,
// kApp.
constexpr std::string_view kKinds[] = {"input", "app", "system"};
constexpr json::FieldDef kInputFields[] = {{"device"}, {"channels"}};
constexpr json::FieldDef kAppFields[] = {{"pid"}, {"name"}};

// The sound server's most channels of a stream.
constexpr json::ListBound kChannels{32, "A take can record at most 32 channels"};

base::Result<std::vector<std::uint16_t>> channel_list(const json::Value& v) {
    return json::read_list(v, kChannels, json::read_u16);
}

}  // namespace

base::Result<TakeOptions> read_take_options(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "TakeOptions", kTakeFields));
    TakeOptions o;
    VESK_TRY(r.required(0, o.start_on_sound, json::read_bool));
    VESK_TRY(r.optional(1, o.stop_after, json::read_f32));
    VESK_TRY(r.required(2, o.keep_going, json::read_bool));
    VESK_TRY(r.optional(3, o.threshold_db, json::read_f32));
    VESK_TRY(r.required(4, o.utc_offset, json::read_i32));
    VESK_TRY(r.finish());
    return o;
}

base::Result<SourceSpec> deserialize_source_input(const json::Value& v, bool array_form) {
    // array_form has to be what read_tagged found for this v. Field indexes start after the tag,
    // so in ["input","Mic",[0]] index 0 is "Mic".
    auto r = json::RecordReader::variant(v, array_form, "SourceSpec::Input", kInputFields);
    SourceSpec s;
    s.kind = SourceSpec::Kind::kInput;
    VESK_TRY(r.required(0, s.device, json::read_string));
    VESK_TRY(r.required(1, s.channels, channel_list));
    VESK_TRY(r.finish());
    return s;
}

base::Result<SourceSpec> deserialize_source_app(const json::Value& v, bool array_form) {
    auto r = json::RecordReader::variant(v, array_form, "SourceSpec::App", kAppFields);
    SourceSpec s;
    s.kind = SourceSpec::Kind::kApp;
    VESK_TRY(r.required(0, s.pid, json::read_u32));
    VESK_TRY(r.required(1, s.name, json::read_string));
    VESK_TRY(r.finish());
    return s;
}

base::Result<SourceSpec> read_source_spec(const json::Value& v) {
    VESK_TRY_ASSIGN(const auto tagged, json::read_tagged(v, "SourceSpec", "kind", kKinds));
    switch (static_cast<SourceSpec::Kind>(tagged.variant)) {
        case SourceSpec::Kind::kInput:
            return deserialize_source_input(v, tagged.array_form);
        case SourceSpec::Kind::kApp:
            return deserialize_source_app(v, tagged.array_form);
        case SourceSpec::Kind::kSystem:
            break;
    }
    // "system" has no fields, so only leftovers are checked: ["system",1] is refused.
    VESK_TRY(json::unit_variant_content(tagged));
    return SourceSpec{};
}

base::Result<SourceSpec> source_spec_arg(std::string_view command, std::string_view key,
                                         const json::Value& v) {
    return json::as_command_arg(read_source_spec(v), command, key);
}

}  // namespace vesk::records
