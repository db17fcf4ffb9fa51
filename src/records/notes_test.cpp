/*
 * Checks that notes and sequences read the same from the map and array forms, that left-out fields
 * take their defaults, and that bad input gives the exact error text. The failure cases are a
 * table whose first column picks the reader to run.
 */
#include "records/notes.hpp"

#include "test_support/record_json.hpp"

namespace vesk::records {
namespace {

using test::error_of;
using test::parse;

TEST(Notes, ReadersAndDefaults) {
    // "at" and "velocity" are left out, so they come back as 0.0 and 1.0.
    EXPECT_EQ(*read_note_event(parse(R"({"note":60,"length":0.5})")),
              (NoteEvent{60.0f, 0.0, 0.5, 1.0f}));
    EXPECT_EQ(*read_note_event(parse("[60,0.25,0.5]")), (NoteEvent{60.0f, 0.25, 0.5, 1.0f}));
    EXPECT_EQ(*read_seq_note(parse("[60,1,0.5,0.8]")), (SeqNote{60.0f, 1.0, 0.5, 0.8f}));
    // The two forms may be mixed within one list.
    EXPECT_EQ(read_note_events(parse("[[60,0,1],{\"note\":62,\"length\":1}]"))->size(), 2u);
    auto s = read_sequence(parse(R"({"notes":[[60,0,1]],"beats":4,"bpm":120,"preset":"pluck"})"));
    // Stops the test with the reader's message, since the lines below dereference the result.
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->preset, Preset::kPluck);
    EXPECT_EQ(s->notes.size(), 1u);
    // A preset may also be given as a map with one key and a null value.
    EXPECT_EQ(read_sequence(parse(R"([[],4,120,{"pad":null}])"))->preset, Preset::kPad);
}

TEST(Notes, FailureTexts) {
    // In "[60,0.5]" the 0.5 lands in "at", which leaves the required "length" without an element:
    // hence "invalid length 2". Five elements fail for the opposite reason, one more than the
    // record's four fields.
    const struct {
        int reader;  // 0 NoteEvent, 1 SeqNote, 2 Sequence
        const char* json;
        const char* message;
    } cases[] = {
        {0, R"({"note":60})", "missing field `length`"},
        {0, "[60,0.5]", "invalid length 2, expected struct NoteEvent with 4 elements"},
        {0, "[60,0,0.5,1,9]", "invalid length 5, expected fewer elements in array"},
        {0, "\"C4\"", "invalid type: string \"C4\", expected struct NoteEvent"},
        {1, "[60,0]", "invalid length 2, expected struct SeqNote with 4 elements"},
        {1, R"({"note":60,"start":0,"length":null})", "invalid type: null, expected f64"},
        {2, R"({"notes":[],"beats":4,"bpm":120})", "missing field `preset`"},
        {2, R"({"notes":[],"beats":4,"bpm":120,"preset":"organ"})",
         "unknown variant `organ`, expected one of `keys`, `pad`, `pluck`"},
        {2, "[[],4,120]", "invalid length 3, expected struct Sequence with 4 elements"},
        {2, R"({"notes":{},"beats":4,"bpm":120,"preset":"pad"})",
         "invalid type: map, expected a sequence"},
        {2, "1", "invalid type: integer `1`, expected struct Sequence"},
    };
    for (const auto& c : cases) {
        const auto v = parse(c.json);
        const std::string got = c.reader == 0   ? error_of(read_note_event(v))
                                : c.reader == 1 ? error_of(read_seq_note(v))
                                                : error_of(read_sequence(v));
        EXPECT_EQ(got, c.message) << c.json;
    }
    // The wrapped text is the plain reader error with the argument and command named in front.
    EXPECT_EQ(error_of(sequence_arg("play_sequence", "sequence", parse("1"))),
              "invalid args `sequence` for command `play_sequence`: invalid type: integer `1`, "
              "expected struct Sequence");
}

}  // namespace
}  // namespace vesk::records
