/*
 * Pins down how parsed JSON values turn into typed ones, and the exact text of each failure that
 * goes with it. Most tests are tables: a JSON text is parsed, handed to a reader, and the outcome
 * is flattened to a string and compared with the expected message. Primitives and lists are read
 * directly, while records and tagged enums go through two small readers defined here, which chain
 * the library's steps and return at the first failure. Records and tagged enums are tried both as
 * objects and as arrays, since the two forms fail with different texts.
 */
#include "base/json/read.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::json {
namespace {

// Holds the largest size_t, so no list in these tests can be longer and the outcome rests on the
// elements alone.
constexpr ListBound kAny{std::numeric_limits<std::size_t>::max(), ""};

// A text that fails to parse is recorded as a test failure and becomes a null Value, so the loop
// over a table carries on with its next row.
Value parse(const char* text) {
    auto v = parse_text(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// Success turns into "<ok>", which matches no expected message. A row that should fail but passes
// therefore shows up as a plain mismatch, and error() is not touched on a good result.
template <class R>
std::string error_of(const R& result) {
    return result ? std::string("<ok>") : result.error().message;
}

TEST(Read, PrimitiveMessages) {
    using Reader = std::string (*)(const Value&);
    // The lambdas capture nothing, so they convert to the function pointer type, and readers with
    // different result types fit one column because each lambda returns text. The rows separate a
    // wrong kind from a wrong range: 2.0 is whole but still a floating point, hence "invalid
    // type", while 9223372036854775808 is an integer one above the i64 maximum, hence "invalid
    // value".
    const struct {
        const char* json;
        Reader read;
        const char* message;
    } cases[] = {
        {"null", [](const Value& v) { return error_of(read_i64(v)); },
         "invalid type: null, expected i64"},
        {"1.5", [](const Value& v) { return error_of(read_i64(v)); },
         "invalid type: floating point `1.5`, expected i64"},
        {"2.0", [](const Value& v) { return error_of(read_i64(v)); },
         "invalid type: floating point `2.0`, expected i64"},
        {"1e20", [](const Value& v) { return error_of(read_i64(v)); },
         "invalid type: floating point `1e20`, expected i64"},
        {"9223372036854775808", [](const Value& v) { return error_of(read_i64(v)); },
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"-1", [](const Value& v) { return error_of(read_usize(v)); },
         "invalid value: integer `-1`, expected usize"},
        {"\"a\"", [](const Value& v) { return error_of(read_u32(v)); },
         "invalid type: string \"a\", expected u32"},
        {"4294967296", [](const Value& v) { return error_of(read_u32(v)); },
         "invalid value: integer `4294967296`, expected u32"},
        {"256", [](const Value& v) { return error_of(read_u8(v)); },
         "invalid value: integer `256`, expected u8"},
        {"65536", [](const Value& v) { return error_of(read_u16(v)); },
         "invalid value: integer `65536`, expected u16"},
        {"-2147483649", [](const Value& v) { return error_of(read_i32(v)); },
         "invalid value: integer `-2147483649`, expected i32"},
        {"true", [](const Value& v) { return error_of(read_f64(v)); },
         "invalid type: boolean `true`, expected f64"},
        {"\"x\"", [](const Value& v) { return error_of(read_f32(v)); },
         "invalid type: string \"x\", expected f32"},
        {"5", [](const Value& v) { return error_of(read_string(v)); },
         "invalid type: integer `5`, expected a string"},
        {"\"q\\\"\\n\"", [](const Value& v) { return error_of(read_bool(v)); },
         "invalid type: string \"q\\\"\\n\", expected a boolean"},
        {"{}", [](const Value& v) { return error_of(read_list(v, kAny, read_string)); },
         "invalid type: map, expected a sequence"},
        {"[\"a\",[]]", [](const Value& v) { return error_of(read_list(v, kAny, read_string)); },
         "invalid type: sequence, expected a string"},
    };
    // The JSON text is streamed into the assertion so that a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(parse(c.json)), c.message) << c.json;
}

TEST(Read, PrimitiveValues) {
    // A whole number is accepted where a float is expected, although 2.0 is refused where an
    // integer is.
    EXPECT_EQ(*read_f64(parse("2")), 2.0);
    EXPECT_EQ(*read_f32(parse("0.1")), 0.1f);
    // As a double this lies slightly above the largest float, but by less than half a float step,
    // so narrowing rounds it back to that maximum instead of to infinity.
    EXPECT_EQ(*read_f32(parse("3.4028235e38")), std::numeric_limits<float>::max());
    // 1e39 is finite as a double, so the parser lets it through; only the narrowing to float
    // overflows, and that gives infinity with the sign kept rather than an error.
    EXPECT_EQ(*read_f32(parse("-1e39")), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(*read_i64(parse("-9223372036854775808")), INT64_MIN);
    // 2^64 - 1 does not fit a signed 64-bit integer, so this passes only if the value stays
    // unsigned from parser to reader.
    EXPECT_EQ(*read_usize(parse("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(*read_list(parse("[]"), kAny, read_u8), std::vector<std::uint8_t>{});
    // Here null means absent and is a success, whereas read_i64 in the table above refuses it.
    EXPECT_EQ(*read_optional(parse("null"), read_u8), std::nullopt);
}

// A record shaped like the key filter: two required fields, a defaulted flag, an
// optional field without default, and an optional field with one.
struct Probe {
    std::uint8_t pc = 0;
    std::uint8_t mode = 0;
    // Starts as true, not as a plain bool's false, so a test can tell a kept default from a flag
    // that was reset when its key was absent.
    bool flag = true;
    std::optional<double> bare;
    std::optional<std::string> extra;
};

// The position here is both the index that read_probe passes and the place of the field in the
// array form. The second member, where true, lets an array end before that field: [9,1,false,2.5]
// may stop before "extra", but [9,1,true] is too short because "bare" is not marked.
constexpr FieldDef kProbeFields[] = {{"pc"}, {"mode"}, {"flag", true}, {"bare"}, {"extra", true}};

// Each step returns its error at once, so p only leaves when all five fields and finish()
// succeeded. The indices must stay in step with kProbeFields: swapping two entries there would
// read the wrong key.
base::Result<Probe> read_probe(const Value& v) {
    VESK_TRY_ASSIGN(auto r, RecordReader::open(v, "Probe", kProbeFields));
    Probe p;
    VESK_TRY(r.required(0, p.pc, read_u8));
    VESK_TRY(r.required(1, p.mode, read_u8));
    VESK_TRY(r.defaulted(2, p.flag, read_bool));
    VESK_TRY(r.optional(3, p.bare, read_f64));
    VESK_TRY(r.optional(4, p.extra, read_string));
    VESK_TRY(r.finish());
    return p;
}

TEST(Read, RecordMessagesInBothForms) {
    // Some rows fix which failure wins. With {"mode":"m"} both pc is missing and mode has the
    // wrong type, and the type is reported. In [9,-1] the bad element is reported, not the short
    // length. A null flag is refused too: the default covers an absent key, not a null.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"\"x\"", "invalid type: string \"x\", expected struct Probe"},
        {"null", "invalid type: null, expected struct Probe"},
        {"{\"pc\":9}", "missing field `mode`"},
        {"{}", "missing field `pc`"},
        {"{\"mode\":\"m\"}", "invalid type: string \"m\", expected u8"},  // type before missing
        {"{\"pc\":9,\"mode\":1,\"flag\":null}", "invalid type: null, expected a boolean"},
        {"{\"pc\":9,\"mode\":300}", "invalid value: integer `300`, expected u8"},
        {"[9]", "invalid length 1, expected struct Probe with 5 elements"},
        {"[]", "invalid length 0, expected struct Probe with 5 elements"},
        {"[9,1,true]", "invalid length 3, expected struct Probe with 5 elements"},
        {"[9,1,true,null,null,7]", "invalid length 6, expected fewer elements in array"},
        {"[9,-1]", "invalid value: integer `-1`, expected u8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(read_probe(parse(c.json))), c.message) << c.json;
}

TEST(Read, RecordDefaultsAndSkippedKeys) {
    // "other" is no field of the record, and it is passed over together with its nested value
    // instead of failing the read.
    auto p = read_probe(parse("{\"pc\":9,\"mode\":1,\"bare\":null,\"other\":{\"x\":[]}}"));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->pc, 9);
    EXPECT_TRUE(p->flag);
    EXPECT_FALSE(p->bare);
    // Four elements for five fields: the array may stop here because only "extra" is left, and it
    // is marked as having a default.
    auto a = read_probe(parse("[9,1,false,2.5]"));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_FALSE(a->flag);
    EXPECT_EQ(a->bare, 2.5);
    EXPECT_FALSE(a->extra);
}

// One list of three names and one of two, because the message changes with the count: "expected
// one of" with commas for three, "expected `a` or `b`" for two.
constexpr std::string_view kThree[] = {"keys", "pad", "pluck"};
constexpr std::string_view kTwo[] = {"stretch", "repitch"};

TEST(Read, UnitVariants) {
    // The result is the position in the list of names. A bare string and an object whose single
    // key maps to null are equal ways to write the same variant.
    EXPECT_EQ(*read_unit_variant(parse("\"pad\""), kThree), 1u);
    EXPECT_EQ(*read_unit_variant(parse("{\"pluck\":null}"), kThree), 2u);
    // Names match by exact case, so "Stretch" is unknown beside "stretch". An object must have
    // exactly one key, and its content must be null, which is why {"pad":1} fails although "pad"
    // is known.
    const struct {
        const char* json;
        std::span<const std::string_view> names;
        const char* message;
    } cases[] = {
        {"\"organ\"", kThree, "unknown variant `organ`, expected one of `keys`, `pad`, `pluck`"},
        {"\"Stretch\"", kTwo, "unknown variant `Stretch`, expected `stretch` or `repitch`"},
        {"{\"organ\":null}", kThree,
         "unknown variant `organ`, expected one of `keys`, `pad`, `pluck`"},
        {"{}", kThree, "invalid value: map, expected map with a single key"},
        {"{\"pad\":1}", kThree, "invalid type: integer `1`, expected unit variant"},
        {"3", kThree, "invalid type: integer `3`, expected string or map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(read_unit_variant(parse(c.json), c.names)), c.message) << c.json;
    }
}

// The first name must stay first: read_tempo_probe takes variant 0 as the one that carries a
// field, and the others as units.
constexpr std::string_view kTempo[] = {"bpm", "noTempo", "detected"};
constexpr FieldDef kBpmFields[] = {{"bpm"}};

// Reads the tag first, from the key "to" or from the first array element, then picks what may
// follow it. A unit variant yields -1.0, a marker that no tempo in these tests uses.
base::Result<double> read_tempo_probe(const Value& v) {
    VESK_TRY_ASSIGN(auto tagged, read_tagged(v, "TempoChange", "to", kTempo));
    if (tagged.variant != 0) {
        // Units are strict only as arrays: ["noTempo",1] fails with length 1, while the stray
        // "bpm" in {"to":"noTempo","bpm":"x"} is ignored, even with a wrong type.
        VESK_TRY(unit_variant_content(tagged));
        return -1.0;
    }
    // Takes the whole value again, tag included, and array_form tells it how to read it. Lengths
    // are counted without the tag, so ["bpm"] reports 0 and ["bpm",1,2] reports 2.
    auto r = RecordReader::variant(v, tagged.array_form, "TempoChange::Bpm", kBpmFields);
    double bpm = 0;
    VESK_TRY(r.required(0, bpm, read_f64));
    VESK_TRY(r.finish());
    return bpm;
}

TEST(Read, TaggedEnums) {
    EXPECT_EQ(*read_tempo_probe(parse("{\"to\":\"bpm\",\"bpm\":120}")), 120.0);
    EXPECT_EQ(*read_tempo_probe(parse("[\"bpm\",90.5]")), 90.5);
    EXPECT_EQ(*read_tempo_probe(parse("{\"to\":\"noTempo\",\"bpm\":\"x\"}")), -1.0);
    EXPECT_EQ(*read_tempo_probe(parse("[\"noTempo\"]")), -1.0);
    // An empty array has no tag at all and the message names the enum, while an object without the
    // tag is reported as a missing field.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"{\"bpm\":1}", "missing field `to`"},
        {"{\"to\":\"tempo\"}",
         "unknown variant `tempo`, expected one of `bpm`, `noTempo`, `detected`"},
        {"{\"to\":\"bpm\"}", "missing field `bpm`"},
        {"[\"bpm\"]", "invalid length 0, expected struct variant TempoChange::Bpm with 1 element"},
        {"[\"bpm\",1,2]", "invalid length 2, expected 1 element in sequence"},
        {"[\"noTempo\",1]", "invalid length 1, expected 0 elements in sequence"},
        {"[]", "invalid length 0, expected internally tagged enum TempoChange"},
        {"5", "invalid type: integer `5`, expected internally tagged enum TempoChange"},
        {"{\"to\":1}", "invalid type: integer `1`, expected variant identifier"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(read_tempo_probe(parse(c.json))), c.message) << c.json;
    }
}

TEST(Read, CommandTexts) {
    // The two texts quote differently: the first puts key and command in backquotes, the second
    // leaves both bare.
    EXPECT_EQ(invalid_args("get_sample", "id", "invalid type: null, expected i64"),
              "invalid args `id` for command `get_sample`: invalid type: null, expected i64");
    EXPECT_EQ(missing_required_key("get_sample", "id"),
              "command get_sample missing required key id");
}

// Failure texts quote a text in the debug form, which differs from a JSON string literal
// (writer_test.cpp) in control characters and in bytes that are not UTF-8.
TEST(Read, DebugQuotedTexts) {
    // The control characters need an explicit length of 7, since a string built from the pointer
    // alone would end at the leading NUL. The literal with "\xff" is split because "b" is a hex
    // digit and would be drawn into the escape.
    const std::pair<std::string, const char*> cases[] = {
        {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x01\b\f\x1b\x1f\x7f", 7),
         "\"\\0\\u{1}\\u{8}\\u{c}\\u{1b}\\u{1f}\\u{7f}\""},
        {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\""},
        {"a\xff"
         "b\xc3",
         "\"a\xff"
         "b\xc3\""},  // bytes that are not UTF-8 stay as they are
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(debug_quoted(text), quoted);
    EXPECT_EQ(found_text(parse("\"x\\u0000y\"")), "string \"x\\0y\"");
}

}  // namespace
}  // namespace vesk::json
