/*
 * Checks the JSON readers of take options, sources and enumerations against exact values and exact
 * failure texts. Each test parses a small JSON text, hands it to a reader and compares the result,
 * with no state shared between tests. The texts are compared whole, so a change of wording, of a
 * field table or of the order of names shows up here.
 */
#include "records/capture.hpp"

#include "records/enumerations.hpp"
#include "test_support/record_json.hpp"

namespace vesk::records {
namespace {

using test::error_of;
using test::parse;

TEST(TakeOptions, ObjectAndArrayForms) {
    auto o = read_take_options(parse(R"({"startOnSound":true,"keepGoing":false,"utcOffset":60})"));
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(*o, (TakeOptions{true, {}, false, {}, 60}));
    // stopAfter is sent last although its slot in the array form is 1: in an object the keys may
    // come in another order. The whole number 2 is accepted for a float.
    EXPECT_EQ(read_take_options(
                  parse(R"({"startOnSound":true,"keepGoing":false,"utcOffset":60,"stopAfter":2})"))
                  ->stop_after,
              2.0f);
    // An array can't leave a slot out, so null in slots 1 and 3 stands for the optional values
    // that the object form simply omits.
    EXPECT_EQ(*read_take_options(parse("[true,null,false,null,0]")),
              (TakeOptions{true, {}, false, {}, 0}));
    // The expected value is 0.1f because the field is a float; the double 0.1 would not compare
    // equal to it. The offset of -120 shows that negative minutes are read too.
    EXPECT_EQ(read_take_options(parse("[false,0.1,true,-30,-120]"))->stop_after, 0.1f);
}

TEST(SourceSpec, Variants) {
    // The object form of "system" ignores other keys, even "device" with a value of the wrong
    // type.
    EXPECT_EQ(read_source_spec(parse(R"({"kind":"system","device":5})"))->kind,
              SourceSpec::Kind::kSystem);
    EXPECT_EQ(read_source_spec(parse(R"(["system"])"))->kind, SourceSpec::Kind::kSystem);
    // The unknown key "label" is passed over and does not make the read fail.
    auto in =
        read_source_spec(parse(R"({"kind":"input","device":"Mic","channels":[0,1],"label":1})"));
    ASSERT_TRUE(in) << in.error().message;
    EXPECT_EQ(in->device, "Mic");
    EXPECT_EQ(in->channels, (std::vector<std::uint16_t>{0, 1}));
    // An empty channel list is a valid value, not a missing field, and both forms give equal
    // specs.
    EXPECT_EQ(*read_source_spec(parse(R"(["input","Mic",[]])")),
              *read_source_spec(parse(R"({"kind":"input","device":"Mic","channels":[]})")));
    // 4294967295 is the largest value a u32 holds; the failure table below has the next one,
    // 4294967296, refused.
    auto app = read_source_spec(parse(R"({"kind":"app","pid":4294967295,"name":"Synth"})"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, 4294967295u);
    // The same device with its channels in another order is another source.
    SourceSpec a = *in, b = *in;
    b.channels = {1, 0};
    EXPECT_NE(a, b);
}

TEST(Capture, FailureTexts) {
    // `source` picks the reader: true for read_source_spec, false for read_take_options. For a
    // tagged array the length in the message leaves the tag out, so ["app",1] is reported as
    // length 1 and ["app",1,"x",2] as length 3. Numbers are refused, not rounded or wrapped: 60.5
    // is no i32 and 70000 no u16.
    const struct {
        bool source;
        const char* json;
        const char* message;
    } cases[] = {
        {false, R"({"startOnSound":true,"keepGoing":false})", "missing field `utcOffset`"},
        {false, R"({"startOnSound":true,"keepGoing":false,"utcOffset":60.5})",
         "invalid type: floating point `60.5`, expected i32"},
        {false, R"({"startOnSound":null,"keepGoing":false,"utcOffset":0})",
         "invalid type: null, expected a boolean"},
        {false, "[true,null,false,null]",
         "invalid length 4, expected struct TakeOptions with 5 elements"},
        {false, "[true,null,false,null,0,1]", "invalid length 6, expected fewer elements in array"},
        {false, "true", "invalid type: boolean `true`, expected struct TakeOptions"},
        {true, R"({"kind":"input","device":"Mic"})", "missing field `channels`"},
        {true, R"({"kind":"input","device":"Mic","channels":[70000]})",
         "invalid value: integer `70000`, expected u16"},
        {true, R"({"kind":"app","pid":-1,"name":"x"})",
         "invalid value: integer `-1`, expected u32"},
        {true, R"({"kind":"app","pid":4294967296,"name":"x"})",
         "invalid value: integer `4294967296`, expected u32"},
        {true, R"({"kind":"window"})",
         "unknown variant `window`, expected one of `input`, `app`, `system`"},
        {true, R"({"device":"Mic"})", "missing field `kind`"},
        {true, R"(["system",1])", "invalid length 1, expected 0 elements in sequence"},
        {true, R"(["input","Mic"])",
         "invalid length 1, expected struct variant SourceSpec::Input with 2 elements"},
        {true, R"(["app",1])",
         "invalid length 1, expected struct variant SourceSpec::App with 2 elements"},
        {true, R"(["app",1,"x",2])", "invalid length 3, expected 2 elements in sequence"},
        {true, "\"system\"",
         "invalid type: string \"system\", expected internally tagged enum SourceSpec"},
    };
    for (const auto& c : cases) {
        const auto v = parse(c.json);
        EXPECT_EQ(c.source ? error_of(read_source_spec(v)) : error_of(read_take_options(v)),
                  c.message)
            << c.json;
    }
    // The reader's own text is kept whole after the prefix that names the argument and the
    // command.
    EXPECT_EQ(error_of(source_spec_arg("arm_take", "source", parse(R"({"kind":"window"})"))),
              "invalid args `source` for command `arm_take`: unknown variant `window`, expected "
              "one of `input`, `app`, `system`");
}

TEST(Enumerations, NamesAndReaders) {
    // The same kind of value can arrive as a JSON string or, as in the next line, as an object
    // with one key and null. read_aspect_variant takes the bare name, without JSON quotes.
    EXPECT_EQ(*read_drum_role(parse("\"openHat\"")), DrumRole::kOpenHat);
    EXPECT_EQ(*read_preset(parse(R"({"pad":null})")), Preset::kPad);
    EXPECT_EQ(*read_aspect_variant("subdivision"), Aspect::kSubdivision);
    EXPECT_EQ(drum_role_name(DrumRole::kCymbal), "cymbal");
    EXPECT_EQ(daw_clock_state_name(DawClockState::kStopped), "stopped");
    EXPECT_EQ(capture_state_name(CaptureState::kRecording), "recording");
    // The list follows kDrumRoleNames in its order, so adding or moving a role changes this text.
    const char* roles =
        "expected one of `kick`, `snare`, `clap`, `hat`, `openHat`, `perc`, `cymbal`";
    // Names match by exact case: "openhat" differs from "openHat" in one letter and is refused.
    EXPECT_EQ(error_of(drum_role_arg("set_midi_kit", "role", parse("\"openhat\""))),
              std::string("invalid args `role` for command `set_midi_kit`: unknown variant "
                          "`openhat`, ")
                  + roles);
    EXPECT_EQ(error_of(read_drum_role(parse("\"open_hat\""))),
              std::string("unknown variant `open_hat`, ") + roles);
    EXPECT_EQ(error_of(read_aspect_arg("find_similar", "aspect", parse("\"Timbre\""))),
              "invalid args `aspect` for command `find_similar`: unknown variant `Timbre`, "
              "expected one of `overall`, `timbre`, `pitch`, `envelope`, `key`, `tempo`, "
              "`subdivision`");
    // kPluck has the code 2, but the number is not accepted in place of the name.
    EXPECT_EQ(error_of(read_preset(parse("2"))),
              "invalid type: integer `2`, expected string or map");
}

}  // namespace
}  // namespace vesk::records
