/*
 * Converts the MIDI clock, output and kit settings between JSON and records, and reads the list of
 * excluded folder names. The read functions report what is wrong with a value, and the _arg
 * functions add the command and argument name to that error. The _from_text functions parse stored
 * text, run the same kind of reader over it and swap a failure for a default value. In the other
 * direction write_json fills a json::Writer, and the serialize functions take the finished text
 * from it.
 */
#include "records/midi_settings.hpp"

#include <nlohmann/json.hpp>

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// Readers name a field by its index in these tables, and the array form of a record, such as
// [true,null], follows the same order, so a reordered entry needs its reader changed too.
constexpr json::FieldDef kClockFields[] = {{"follow"}, {"port"}};
constexpr json::FieldDef kOutputFields[] = {{"enabled"}, {"port"}, {"channel"}};

// One unknown role name or unreadable id fails the whole kit, so a caller gets no half-filled one.
base::Result<MidiKit> read_kit(const json::Value& v) {
    if (!v.is_object())
        return base::fail(json::invalid_type(v, "a map"));
    MidiKit kit;
    // The object check above must come first, since get_ref throws on a value of another type.
    for (const auto& [name, id] : v.get_ref<const json::Value::object_t&>()) {
        VESK_TRY_ASSIGN(const DrumRole role, drum_role_from_name(name));
        VESK_TRY_ASSIGN(kit[static_cast<std::size_t>(role)], json::read_i64(id));
    }
    return kit;
}

}  // namespace

base::Result<MidiClock> read_midi_clock(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "MidiClock", kClockFields));
    MidiClock c;
    VESK_TRY(r.required(0, c.follow, json::read_bool));
    VESK_TRY(r.optional(1, c.port, json::read_string));
    VESK_TRY(r.finish());
    return c;
}

base::Result<MidiOutput> read_midi_output(const json::Value& v) {
    VESK_TRY_ASSIGN(auto r, json::RecordReader::open(v, "MidiOutput", kOutputFields));
    MidiOutput o;
    VESK_TRY(r.required(0, o.enabled, json::read_bool));
    VESK_TRY(r.optional(1, o.port, json::read_string));
    // A map without "channel" gives none here, not the member's default of 1: {"enabled":true}
    // reads as enabled, no port, no channel.
    VESK_TRY(r.optional(2, o.channel, json::read_u8));
    VESK_TRY(r.finish());
    return o;
}

base::Result<MidiClock> midi_clock_arg(std::string_view command, std::string_view key,
                                       const json::Value& v) {
    return json::as_command_arg(read_midi_clock(v), command, key);
}

base::Result<MidiOutput> midi_output_arg(std::string_view command, std::string_view key,
                                         const json::Value& v) {
    return json::as_command_arg(read_midi_output(v), command, key);
}

void write_json(json::Writer& w, const MidiClock& c) {
    w.begin_object();
    w.field_bool("follow", c.follow);
    w.field_str("port", c.port);
    w.end_object();
}

void write_json(json::Writer& w, const MidiOutput& o) {
    w.begin_object();
    w.field_bool("enabled", o.enabled);
    w.field_str("port", o.port);
    w.field_int("channel", o.channel);
    w.end_object();
}

std::string serialize_midi_clock(const MidiClock& c) {
    json::Writer w;
    write_json(w, c);
    return w.take();
}

std::string serialize_midi_output(const MidiOutput& o) {
    json::Writer w;
    write_json(w, o);
    return w.take();
}

std::optional<std::string> serialize_midi_kit(const MidiKit& kit) {
    json::Writer w;
    w.begin_object();
    bool any = false;
    for (std::size_t i = 0; i < kit.size(); ++i) {
        if (!kit[i])
            continue;
        // A role's number is both its slot in the kit and its index in kDrumRoleNames, so the two
        // must keep one order.
        w.field_int(kDrumRoleNames[i], *kit[i]);
        any = true;
    }
    w.end_object();
    if (!any)
        return std::nullopt;
    return w.take();
}

std::vector<std::string> excluded_folder_names_from_text(std::optional<std::string_view> text) {
    if (!text)
        return {};
    auto v = json::parse_text(*text);
    if (!v)
        return {};
    // As many as "set_excluded_names" keeps.
    constexpr json::ListBound kKept{1'000, "At most 1,000 folder names can be excluded"};
    // One element that is not a string fails the list, and the result is then empty rather than
    // shortened.
    auto names = json::read_list(*v, kKept, json::read_string);
    return names ? std::move(*names) : std::vector<std::string>();
}

MidiKit midi_kit_from_text(std::optional<std::string_view> text) {
    if (!text)
        return {};
    // A role given twice: the later value wins.
    auto v = json::parse_text(*text, json::DuplicateKeys::kLastWins);
    if (!v)
        return {};
    auto kit = read_kit(*v);
    return kit ? *kit : MidiKit{};
}

MidiClock midi_clock_from_text(std::optional<std::string_view> text) {
    if (!text)
        return {};
    // A repeated key fails the parse, so {"follow":true,"follow":false} gives the default instead
    // of either value.
    auto v = json::parse_text(*text, json::DuplicateKeys::kFail);
    if (!v)
        return {};
    auto c = read_midi_clock(*v);
    return c ? std::move(*c) : MidiClock{};
}

MidiOutput midi_output_from_text(std::optional<std::string_view> text) {
    if (!text)
        return {};
    auto v = json::parse_text(*text, json::DuplicateKeys::kFail);
    if (!v)
        return {};
    auto o = read_midi_output(*v);
    return o ? std::move(*o) : MidiOutput{};
}

}  // namespace vesk::records
