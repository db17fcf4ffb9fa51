/*
 * Pins how filters, key filters and page queries are read from JSON: the defaults, the object and
 * array forms, and the exact text of each error. Whole structs are compared through their
 * defaulted equality where possible, so a changed default shows up too.
 */
#include "records/filters.hpp"

#include "test_support/record_json.hpp"

namespace vesk::records {
namespace {

using test::error_of;
using test::parse;

TEST(Filters, EmptyObjectAndEmptyArraySelectEverything) {
    // An empty object and an empty array both leave each field at its struct default.
    EXPECT_EQ(*read_filters(parse("{}")), Filters{});
    EXPECT_EQ(*read_filters(parse("[]")), Filters{});
    EXPECT_EQ(*read_query_request(parse("{}")), QueryRequest{});
    EXPECT_EQ(read_query_request(parse("{}"))->limit, 100);
}

TEST(Filters, ReadsFieldsInBothForms) {
    // The input mixes set fields, nulls and an unknown key with nested content, which must be
    // skipped without disturbing its neighbours.
    auto f = read_filters(
        parse(R"({"text":"kick","bpmMin":null,"bpmMax":128,"kind":null,"channels":2,)"
              R"("subdivisions":[3,4],"sampleRates":[44100],"tags":["a"],"recent":"added",)"
              R"("unknown":{"deep":[1,2]},"key":{"pc":9,"mode":1}})"));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->text, "kick");
    EXPECT_FALSE(f->bpm_min);
    // The JSON number is the integer 128; the floating-point reader accepts it. The reverse is
    // refused, as the 2.0 case in FailureTexts shows.
    EXPECT_EQ(f->bpm_max, 128.0);
    EXPECT_FALSE(f->kind);
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->subdivisions, (std::vector<std::uint8_t>{3, 4}));
    EXPECT_EQ(f->sample_rates, std::vector<std::int64_t>{44100});
    EXPECT_EQ(f->recent, "added");
    ASSERT_TRUE(f->key);
    EXPECT_EQ(f->key->pc, 9);

    // Array values fill fields in table order: text, songsOnly, kind. The fourth field,
    // categories, is past the end and keeps its default.
    auto a = read_filters(parse(R"(["x",true,"loop"])"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "x");
    EXPECT_TRUE(a->songs_only);
    EXPECT_EQ(a->kind, "loop");
    EXPECT_TRUE(a->categories.empty());
}

TEST(Filters, KeyFilterDefaultsAndForms) {
    KeyFilter a_minor;
    a_minor.pc = 9;
    a_minor.mode = 1;
    EXPECT_EQ(*read_key_filter(parse(R"({"pc":9,"mode":1})")), a_minor);
    EXPECT_EQ(*read_key_filter(parse("[9,1]")), a_minor);
    // This checks the struct's own defaults; the equalities above then prove that both JSON forms
    // leave those flags on.
    EXPECT_TRUE(a_minor.compatible && a_minor.include_unpitched && a_minor.root_in_scale);
    // A null scale means none was given, whereas the empty list on the next check is a present
    // value. Code that tests only for emptiness would merge the two.
    EXPECT_FALSE(read_key_filter(parse(R"({"pc":9,"mode":1,"scale":null})"))->scale);
    EXPECT_EQ(read_key_filter(parse(R"({"pc":9,"mode":1,"scale":[]})"))->scale,
              std::vector<std::uint8_t>{});
    // All seven fields are given by position, with each flag set against its default, so a swapped
    // or ignored index would be noticed.
    auto k = read_key_filter(parse("[0,0,false,false,false,[0,2,4],true]"));
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->compatible);
    EXPECT_TRUE(k->by_notes);
    EXPECT_EQ(k->scale, (std::vector<std::uint8_t>{0, 2, 4}));
}

TEST(Filters, QueryRequestArrayForm) {
    // The outer value is an array while its first element is an object: each nested record chooses
    // its own form. The three missing tail fields keep their defaults.
    auto q = read_query_request(parse(R"([{"favorites":true},"added",true])"));
    ASSERT_TRUE(q) << q.error().message;
    EXPECT_TRUE(q->filters.favorites);
    EXPECT_EQ(q->sort, "added");
    EXPECT_TRUE(q->desc);
    EXPECT_EQ(q->offset, 0);
    EXPECT_EQ(q->limit, 100);
    EXPECT_EQ(q->seed, 0);
}

TEST(Filters, FailureTexts) {
    // Each input must fail with exactly this text. The number cases sit just past a limit: 256 is
    // one above the largest u8, and 9223372036854775808 one above the largest i64. The overlong
    // arrays carry one value more than their table has fields: 8 for 7, 24 for 23 and 7 for 6. An
    // array that is too short for its required fields, such as [9], gets a different message that
    // names the struct.
    const struct {
        const char* json;
        bool query;  // read as QueryRequest, else as Filters
        const char* message;
    } cases[] = {
        {R"({"channels":2.0})", false, "invalid type: floating point `2.0`, expected i64"},
        {R"({"subdivisions":[3,256]})", false, "invalid value: integer `256`, expected u8"},
        {R"({"subdivisions":null})", false, "invalid type: null, expected a sequence"},
        {R"({"text":null})", false, "invalid type: null, expected a string"},
        {R"({"songsOnly":1})", false, "invalid type: integer `1`, expected a boolean"},
        {R"({"createdFrom":9223372036854775808})", false,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"key":{"pc":9}})", false, "missing field `mode`"},
        {R"({"key":{}})", false, "missing field `pc`"},
        {R"({"key":[9]})", false, "invalid length 1, expected struct KeyFilter with 7 elements"},
        {R"({"key":[0,0,true,true,true,null,false,1]})", false,
         "invalid length 8, expected fewer elements in array"},
        {R"({"key":{"pc":9,"mode":1,"scale":[300]}})", false,
         "invalid value: integer `300`, expected u8"},
        {R"({"key":"Am"})", false, "invalid type: string \"Am\", expected struct KeyFilter"},
        {"\"all\"", false, "invalid type: string \"all\", expected struct Filters"},
        {"null", false, "invalid type: null, expected struct Filters"},
        {"[\"\",false,null,[],null,null,false,[],null,null,null,[],null,[],[],[],null,null,"
         "false,null,null,null,null,0]",
         false, "invalid length 24, expected fewer elements in array"},
        {R"({"filters":null})", true, "invalid type: null, expected struct Filters"},
        {R"({"limit":10.5})", true, "invalid type: floating point `10.5`, expected i64"},
        {"[{},\"\",false,0,100,0,1]", true, "invalid length 7, expected fewer elements in array"},
        {"7", true, "invalid type: integer `7`, expected struct QueryRequest"},
    };
    for (const auto& c : cases) {
        const auto v = parse(c.json);
        const std::string got =
            c.query ? error_of(read_query_request(v)) : error_of(read_filters(v));
        // The input is printed on a mismatch, since the cases share one loop and have no names of
        // their own.
        EXPECT_EQ(got, c.message) << c.json;
    }
}

}  // namespace
}  // namespace vesk::records
