/*
 * Checks the JSON forms of the processing parameters, of the rhythm and of the tempo, key and
 * rename edits. For each it covers the map and array forms, the exact error texts and, where the
 * value is stored as text, the exact characters written. Input goes through parse() and a reader,
 * except for stored rhythms, which parse_rhythm takes as text directly.
 */
#include "records/process_params.hpp"

#include <cmath>

#include "records/edits.hpp"
#include "records/rhythm.hpp"
#include "test_support/record_json.hpp"

namespace vesk::records {
namespace {

using test::error_of;
using test::parse;

TEST(ProcessParams, DefaultsFromEmptyObjectAndArray) {
    const ProcessParams defaults;
    EXPECT_EQ(defaults.rate, 1.0);
    // The crossfade is the one number besides the rate whose default is not zero.
    EXPECT_EQ(defaults.crossfade, 0.01);
    EXPECT_EQ(*read_process_params(parse("{}")), defaults);
    EXPECT_EQ(*read_process_params(parse("[]")), defaults);
}

TEST(ProcessParams, ReadsBothFormsAndNestedRhythm) {
    // The rate is a whole number read as f64, the null region start means none, and the unknown
    // key "other" is ignored rather than rejected.
    auto p = read_process_params(
        parse(R"({"rate":2,"mode":"repitch","regionStart":null,"regionEnd":1.5,)"
              R"("rhythm":[0.25,0.5,null,null,3],"other":1})"));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->rate, 2.0);
    EXPECT_EQ(p->mode, Mode::kRepitch);
    EXPECT_FALSE(p->region_start);
    EXPECT_EQ(p->region_end, 1.5);
    ASSERT_TRUE(p->rhythm);
    EXPECT_EQ(p->rhythm->subdivision, 3);
    // The array stops after four elements: rate 0.5, semitones -3, mode and formants. The
    // remaining ten fields keep their defaults, as the crossfade check shows. The mode here uses
    // the form of a map with one key and a null value.
    auto a = read_process_params(parse(R"([0.5,-3,{"stretch":null},true])"));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->semitones, -3.0);
    EXPECT_TRUE(a->formants);
    EXPECT_EQ(a->crossfade, 0.01);
}

TEST(ProcessParams, FailureTexts) {
    // Names are case-sensitive, so "Stretch" is unknown. The last array has 15 elements for 14
    // fields. The rhythm case shows that an error inside a nested record comes up unchanged.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"rate":null})", "invalid type: null, expected f64"},
        {R"({"mode":"Stretch"})", "unknown variant `Stretch`, expected `stretch` or `repitch`"},
        {R"({"mode":null})", "invalid type: null, expected string or map"},
        {R"({"reverse":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"rhythm":{"firstBeat":0}})", "missing field `beatSeconds`"},
        {"\"fast\"", "invalid type: string \"fast\", expected struct ProcessParams"},
        {"[1,0,\"stretch\",false,false,null,null,0,0,0,false,0.01,null,null,1]",
         "invalid length 15, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(read_process_params(parse(c.json))), c.message) << c.json;
    }
    EXPECT_EQ(error_of(process_params_arg("play", "params", parse(R"({"rate":null})"))),
              "invalid args `params` for command `play`: invalid type: null, expected f64");
}

TEST(ProcessParams, CompactTextInDeclaredOrder) {
    ProcessParams p;
    p.region_end = 2.0;
    // In member order: first beat 0.0, beat length 0.5, downbeat 0, four beats to the bar,
    // subdivision 2.
    p.rhythm = Rhythm{0.0, 0.5, 0, 4, 2};
    // JSON has no NaN, so the gain is expected as null in the text below.
    p.gain_db = NAN;
    EXPECT_EQ(serialize_process_params(p),
              "{\"rate\":1.0,\"semitones\":0.0,\"mode\":\"stretch\",\"formants\":false,"
              "\"reverse\":false,\"regionStart\":null,\"regionEnd\":2.0,\"fadeIn\":0.0,"
              "\"fadeOut\":0.0,\"gainDb\":null,\"normalize\":false,\"crossfade\":0.01,"
              "\"beat\":null,\"rhythm\":{\"firstBeat\":0.0,\"beatSeconds\":0.5,\"downbeat\":0,"
              "\"barBeats\":4,\"subdivision\":2}}");
    // The NaN has to go before the round trip: its null would be rejected as a gain, and a NaN
    // does not compare equal even to itself.
    p.gain_db = -6.0;
    EXPECT_EQ(*read_process_params(parse(serialize_process_params(p))), p);
}

TEST(Rhythm, StoredText) {
    const std::string with_meter = serialize_rhythm(Rhythm{0.25, 0.5, 0, 4, 2});
    EXPECT_EQ(with_meter,
              "{\"firstBeat\":0.25,\"beatSeconds\":0.5,\"downbeat\":0,\"barBeats\":4,"
              "\"subdivision\":2}");
    // The sizes fix the text to the character. Without the meter, three one-digit values become
    // null, three characters longer each: 78 + 9 = 87.
    EXPECT_EQ(with_meter.size(), 78u);
    const std::string no_meter = serialize_rhythm(Rhythm{0.25, 0.5, {}, {}, {}});
    EXPECT_EQ(no_meter.size(), 87u);
    // A whole number keeps its ".0", so a floating-point field stays recognisable as one.
    EXPECT_NE(serialize_rhythm(Rhythm{0, 1.0, {}, {}, {}}).find("\"beatSeconds\":1.0,"),
              std::string::npos);
    const std::string nan_text = serialize_rhythm(Rhythm{NAN, 0.5, {}, {}, {}});
    EXPECT_EQ(nan_text.rfind("{\"firstBeat\":null,", 0), 0u);
    // The null first beat can be written but not read, because firstBeat is a required number.
    EXPECT_FALSE(parse_rhythm(nan_text));
    EXPECT_EQ(*parse_rhythm(with_meter), (Rhythm{0.25, 0.5, 0, 4, 2}));
}

TEST(Rhythm, ParseStoredText) {
    EXPECT_EQ(*parse_rhythm("[0.25,0.5,null,null,3]"), (Rhythm{0.25, 0.5, {}, {}, 3}));
    // Blank space around the text and another key order are both accepted, and the three meter
    // fields may be missing from a map.
    EXPECT_EQ(*parse_rhythm(" \n{\"beatSeconds\":0.5,\"firstBeat\":1}\t"),
              (Rhythm{1.0, 0.5, {}, {}, {}}));
    // Four elements fail although the last three may be null, so the array form must spell out all
    // five. 256 is one above the largest u8. A null message marks cases where the test asks for a
    // failure but not for its wording.
    const struct {
        const char* text;
        const char* message;  // nullptr: any failure
    } cases[] = {
        {"[0.25,0.5,null,null]", "invalid length 4, expected struct Rhythm with 5 elements"},
        {"[0.25,0.5,null,null,3,1]", nullptr},
        {"{\"firstBeat\":0}", "missing field `beatSeconds`"},
        {"{\"beatSeconds\":0.5}", "missing field `firstBeat`"},
        {"{}", "missing field `firstBeat`"},
        {"{\"firstBeat\":0,\"beatSeconds\":0.5}x", nullptr},
        {"{\"firstBeat\":0,\"firstBeat\":1,\"beatSeconds\":0.5}", "duplicate field `firstBeat`"},
        {"{\"firstBeat\":\"0\",\"beatSeconds\":0.5}", "invalid type: string \"0\", expected f64"},
        {"{\"firstBeat\":0,\"beatSeconds\":0.5,\"barBeats\":256}",
         "invalid value: integer `256`, expected u8"},
        {"5", "invalid type: integer `5`, expected struct Rhythm"},
        {"not json", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_rhythm(c.text);
        // Stops here on an unexpected success, since the next step reads the error.
        ASSERT_FALSE(r) << c.text;
        if (c.message != nullptr) {
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
}

TEST(Edits, TempoAndKeyChanges) {
    EXPECT_EQ(*read_tempo_change(parse(R"({"to":"bpm","bpm":120})")),
              (TempoChange{TempoChange::To::kBpm, 120.0}));
    // Fields that the chosen variant does not have are ignored, so "bpm" may even hold a string
    // here.
    EXPECT_EQ(read_tempo_change(parse(R"({"to":"noTempo","bpm":"x","y":1})"))->to,
              TempoChange::To::kNoTempo);
    EXPECT_EQ(read_tempo_change(parse(R"(["noTempo"])"))->to, TempoChange::To::kNoTempo);
    // In the array form the tag comes first and the variant's own fields follow it.
    EXPECT_EQ(read_tempo_change(parse(R"(["bpm",90])"))->bpm, 90.0);
    EXPECT_EQ(*read_key_change(parse(R"({"to":"key","pc":9,"mode":1})")),
              (KeyChange{KeyChange::To::kKey, 9, 1}));
    EXPECT_EQ(read_key_change(parse(R"({"to":"detected"})"))->to, KeyChange::To::kDetected);
    // After the tag come pc and then mode, so this reads as pc 2, mode 0.
    EXPECT_EQ(*read_key_change(parse(R"(["key",2,0])")), (KeyChange{KeyChange::To::kKey, 2, 0}));
    EXPECT_EQ(*read_rename_request(parse(R"({"id":12,"name":"Kick 2"})")),
              (RenameRequest{12, "Kick 2"}));
    EXPECT_EQ(*read_rename_request(parse(R"([12,"a"])")), (RenameRequest{12, "a"}));

    // Lengths in the errors for tagged arrays leave out the tag: ["bpm"] counts as 0 and ["key",9]
    // as 1. The rename request has no tag, so [12] counts as 1. An id of 12.0 fails because a
    // floating-point number is not taken as an integer.
    const struct {
        int reader;  // 0 tempo, 1 key, 2 rename
        const char* json;
        const char* message;
    } cases[] = {
        {0, R"({"to":"bpm"})", "missing field `bpm`"},
        {0, R"({"to":"tempo"})",
         "unknown variant `tempo`, expected one of `bpm`, `noTempo`, `detected`"},
        {0, R"({"bpm":120})", "missing field `to`"},
        {0, "[\"bpm\"]",
         "invalid length 0, expected struct variant TempoChange::Bpm with 1 element"},
        {0, "[\"noTempo\",1]", "invalid length 1, expected 0 elements in sequence"},
        {0, "120", "invalid type: integer `120`, expected internally tagged enum TempoChange"},
        {1, R"({"to":"key","pc":9,"mode":300})", "invalid value: integer `300`, expected u8"},
        {1, R"({"to":"key","mode":1})", "missing field `pc`"},
        {1, "[\"key\",9]",
         "invalid length 1, expected struct variant KeyChange::Key with 2 elements"},
        {1, "\"noKey\"",
         "invalid type: string \"noKey\", expected internally tagged enum KeyChange"},
        {1, R"({"to":"nokey"})",
         "unknown variant `nokey`, expected one of `key`, `noKey`, `detected`"},
        {2, R"({"id":12})", "missing field `name`"},
        {2, R"({"id":12.0,"name":"a"})", "invalid type: floating point `12.0`, expected i64"},
        {2, "[12]", "invalid length 1, expected struct RenameRequest with 2 elements"},
        {2, "[12,\"a\",3]", "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        const auto v = parse(c.json);
        // The three readers return different result types, so each branch reduces its own to the
        // error text before the comparison.
        const std::string got = c.reader == 0   ? error_of(read_tempo_change(v))
                                : c.reader == 1 ? error_of(read_key_change(v))
                                                : error_of(read_rename_request(v));
        EXPECT_EQ(got, c.message) << c.json;
    }
}

}  // namespace
}  // namespace vesk::records
