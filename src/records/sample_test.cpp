/*
 * Checks the JSON text of samples and of the lists that carry them. The cases start from the row
 * built by unanalysed, which leaves the optional fields empty, and then fill in what they need.
 * Exact strings pin the key order and number format; parsing the text again checks single values.
 */
#include "records/sample.hpp"

#include <cmath>
#include <limits>

#include "records/json_text.hpp"
#include "records/library_lists.hpp"
#include "test_support/record_json.hpp"

namespace vesk::records {
namespace {

// The quotes in path and name are there to test escaping. Fields not set here keep their defaults,
// so status stays 0, which means waiting.
Sample unanalysed() {
    Sample s;
    s.id = 7;
    s.source_id = 2;
    s.path = "/m/Drums/kick \"hard\".wav";
    s.name = "kick \"hard\"";
    s.ext = "wav";
    s.dir = "Drums";
    s.pack = "Drums";
    s.kind = "oneshot";
    s.online = true;
    s.added = 1700000000;
    return s;
}

TEST(Sample, UnanalysedRowHasAllFieldsWithNulls) {
    const std::string text = to_json_text(unanalysed());
    EXPECT_EQ(text,
              "{\"id\":7,\"sourceId\":2,\"path\":\"/m/Drums/kick \\\"hard\\\".wav\","
              "\"name\":\"kick \\\"hard\\\"\",\"ext\":\"wav\",\"dir\":\"Drums\",\"pack\":\"Drums\","
              "\"duration\":null,\"sampleRate\":null,\"channels\":null,\"bitDepth\":null,"
              "\"bpm\":null,\"bpmSource\":null,\"key\":null,\"keySource\":null,\"keyPc\":null,"
              "\"keyMode\":null,\"camelot\":null,\"kind\":\"oneshot\",\"category\":null,"
              "\"tags\":[],\"userTags\":[],\"peakDb\":null,\"loudness\":null,\"peaks\":null,"
              "\"status\":0,\"favorite\":false,\"online\":true,\"playCount\":0,\"created\":null,"
              "\"added\":1700000000,\"beats\":null,\"barBeats\":null,\"roll\":null,"
              "\"rhythm\":null}");
    const auto v = test::parse(text);
    // Counts the top-level keys only, so rhythm is one of them. A field added to the writer has to
    // be added to this number and to the text above.
    EXPECT_EQ(v.size(), 35u);
}

TEST(Sample, AnalysedValuesAndNonFiniteNumbers) {
    Sample s = unanalysed();
    s.duration = 2.0;
    s.sample_rate = 44100;
    // Infinity here and NAN below have no JSON form, and both must come out as null.
    s.bpm = std::numeric_limits<double>::infinity();
    s.loudness = NAN;
    s.peak_db = -0.5;
    s.key = "Am";
    s.key_pc = 9;
    s.key_mode = 1;
    s.camelot = "8A";
    s.tags = {"dark", "warm"};
    s.peaks = "AAEC";
    // A lone 0xff byte is not valid UTF-8. The writer must replace it with U+FFFD, which is the
    // bytes ef bf bd expected below.
    s.path = "/m/\xff.wav";
    // The downbeat and bar length are empty while the subdivision is 4, so the last field must not
    // shift when those before it are missing.
    s.rhythm = Rhythm{0.25, 0.5, {}, {}, 4};
    const auto v = test::parse(to_json_text(s));  // also proves the text is valid JSON
    // A value written as 2 would be read back as an integer and dumped without the decimal point.
    EXPECT_EQ(v["duration"].dump(), "2.0");
    EXPECT_TRUE(v["bpm"].is_null());
    EXPECT_TRUE(v["loudness"].is_null());
    EXPECT_EQ(v["path"], "/m/\xef\xbf\xbd.wav");
    EXPECT_EQ(v["tags"], (std::vector<std::string>{"dark", "warm"}));
    EXPECT_EQ(v["rhythm"]["subdivision"], 4);
    EXPECT_NE(to_json_text(s).find("\"duration\":2.0,\"sampleRate\":44100,"), std::string::npos);
}

TEST(Sample, ListsAndPage) {
    Source src{3, "/m", "Music", true, 12, {"old"}};
    EXPECT_EQ(to_json_text(src),
              "{\"id\":3,\"path\":\"/m\",\"name\":\"Music\",\"online\":true,\"count\":12,"
              "\"excluded\":[\"old\"]}");
    Collection c{1, "Faves", "#ff0000", 0};
    EXPECT_EQ(to_json_text(std::vector<Collection>{c}),
              "[{\"id\":1,\"name\":\"Faves\",\"color\":\"#ff0000\",\"count\":0}]");
    Page p{1, 0, {unanalysed()}};
    const std::string page = to_json_text(p);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The row's full text is checked in the first case.
    EXPECT_EQ(page.rfind("{\"total\":1,\"offset\":0,\"rows\":[{\"id\":7,", 0), 0u);
    EXPECT_EQ(to_json_text(Page{}), "{\"total\":0,\"offset\":0,\"rows\":[]}");
    EXPECT_EQ(to_json_text(std::optional<Sample>()), "null");
}

}  // namespace
}  // namespace vesk::records
