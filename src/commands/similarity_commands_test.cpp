/*
 * Runs the similarity commands on a small library and compares their JSON answers with rows and
 * rankings read straight from the database and the index. The tests follow the two kinds of
 * search, by timbre features and by song tags, first for a library sample and then for an audio
 * file written to disk, and then check the stored pitch profile. The last test asks for the index
 * directly with a hand-driven clock, because reuse of the cached index depends on its age as well
 * as on the library's generation.
 */
#include "commands/similarity_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyze_audio_file.hpp"
#include "db/sample_rows.hpp"
#include "records/json_text.hpp"
#include "sounds/ranking.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/similarity_commands_fixture.hpp"

namespace vesk::commands {
namespace {

using testing::Analysed;
using testing::filled;
using testing::sound;
using Ids = std::vector<std::int64_t>;

// The whole text is compared, so a change of wording in the command has to be made here too.
constexpr const char* kStillListening =
    "Brimloft Rururazer is still listening to this sample. Try again in a moment.";

// The second argument of the add helpers is the source: 1 and 4 are connected, 3 is the offline
// drive and 2 is the hidden takes source.
class SimilarityCommandsTest : public testing::SimilarityFixture {
  protected:
    // Kicks near 1.0 on both online sources, a snare nearer than any kick, a kick on
    // the offline drive and one in the hidden takes source.
    void add_sounds() {
        // The fill value sets how near two sounds are. Seen from sample 1, the order is 4 (1.05),
        // 2 (1.1), 5 (1.2), 3 (1.5). Samples 6 and 7 have the same fill as sample 1, so they would
        // lead the list if offline or hidden rows got through.
        add_analysed(1, 1, sound(1.0f, "Kick"));
        add_analysed(2, 1, sound(1.1f, "Kick"));
        add_analysed(3, 1, sound(1.5f, "Kick"));
        add_analysed(4, 1, sound(1.05f, "Snare"));
        add_analysed(5, 4, sound(1.2f, "Kick"));
        add_analysed(6, 3, sound(1.0f, "Kick"));
        add_analysed(7, 2, sound(1.0f, "Kick"));
    }

    // Reads the row from the database at the time of the call, so the expected JSON follows the
    // stored sample. A failed lookup is reported with its id and gives an empty string, on which
    // the caller's JSON parse throws.
    std::string sample_json(std::int64_t id) {
        auto s = db::sample_by_id(*db_, id);
        EXPECT_TRUE(s && *s) << id;
        return s && *s ? records::to_json_text(**s) : std::string();
    }
};

TEST_F(SimilarityCommandsTest, FindSimilarRanksTheTargetsGroupBestFirst) {
    add_sounds();
    const auto found = ok("find_similar", R"({"id": 1, "aspect": "overall"})");
    EXPECT_EQ(found.at("target"), nlohmann::json::parse(sample_json(1)));
    // Not the target, not the nearer snare, nothing offline or hidden.
    ASSERT_EQ(found.at("items").size(), 3u);
    // The order of the items is part of what is checked, so these ids are not sorted before the
    // comparison.
    Ids ranked;
    for (const auto& item : found.at("items"))
        ranked.push_back(item.at("row").at("id"));
    EXPECT_EQ(ranked, (Ids{2, 5, 3}));
    EXPECT_EQ(found["items"][0]["row"], nlohmann::json::parse(sample_json(2)));
    // Starting at 1.0 makes the first comparison a check of the upper bound; the later ones check
    // that no score is higher than the one before it.
    float previous = 1.0f;
    for (const auto& item : found.at("items")) {
        const float score = item.at("score").get<float>();
        EXPECT_LE(score, previous);
        EXPECT_GE(score, 0.0f);
        previous = score;
    }
    // Samples 1 to 5 count as described, the target and the snare included, though neither can be
    // an item here. Samples 6 and 7 are not counted.
    EXPECT_EQ(found.at("described"), 5);
    EXPECT_EQ(found.at("pending"), 0);
    EXPECT_TRUE(found.at("message").is_null());
    // The five members are target, items, described, pending and message; an extra one would fail
    // here.
    EXPECT_EQ(found.size(), 5u);

    // sourceId, limit 0 and null optional arguments; songsOnly false is feature mode.
    const std::pair<const char*, Ids> cases[] = {
        {R"({"id": 1, "aspect": "timbre", "sourceId": 4})", {5}},
        {R"({"id": 1, "aspect": "overall", "sourceId": 1, "songsOnly": false})", {2, 3}},
        {R"({"id": 1, "aspect": "overall", "limit": 0})", {2}},
        {R"({"id": 1, "aspect": "envelope", "limit": null, "sourceId": null, "songsOnly": null})",
         {2, 5, 3}},
        {R"({"id": 4, "aspect": "overall"})", {}},
        {R"({"id": 1, "aspect": "overall", "sourceId": 99})", {}},
    };
    // Limit 0 still gives one item. Sample 4 is the only snare and source 99 holds nothing, so
    // both lists are empty, yet the message stays null: an indexed target without neighbours is a
    // plain empty answer.
    for (const auto& [args, ids] : cases) {
        const auto r = ok("find_similar", args);
        Ids got;
        for (const auto& item : r.at("items"))
            got.push_back(item.at("row").at("id"));
        EXPECT_EQ(got, ids) << args;
        EXPECT_TRUE(r.at("message").is_null()) << args;
    }
}

TEST_F(SimilarityCommandsTest, RankingWithinOneGroupIsTheIndexRanking) {
    // With every row in the target's group, the answer is the index's own ranking, id
    // for id and score for score.
    const float fills[] = {0.3f, 2.0f, 0.35f, 7.0f, 0.1f, 1.1f, 0.3f};
    // Incremented before use, so the fills get ids 1 to 7 in order and the target, id 3, is the
    // one filled with 0.35. Ids 1 and 7 share the fill 0.3, so the order of equal scores is
    // compared too.
    std::int64_t id = 0;
    for (const float f : fills) {
        Analysed a = sound(f, "Bass");
        a.features[44] = f * f;  // not on one line
        add_analysed(++id, 1, a);
    }
    const auto found = ok("find_similar", R"({"id": 3, "aspect": "pitch", "limit": 4})");
    // Has to come after the search, which leaves the index it used in the shared slot. The
    // expected ranking is then computed on that same index.
    const auto index = state_->similarity_cache.current();
    ASSERT_TRUE(index);
    const auto row = index->row_of_id.find(3);
    ASSERT_TRUE(row);
    const auto expected =
        sounds::rank_similar(*index, *row, records::Aspect::kPitch, 4, std::nullopt);
    ASSERT_EQ(found.at("items").size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found["items"][i]["row"]["id"], index->ids[expected[i].row]) << i;
        // Compared without a tolerance: the score has to come through the JSON text unchanged.
        EXPECT_EQ(found["items"][i]["score"].get<float>(), expected[i].score) << i;
    }
}

TEST_F(SimilarityCommandsTest, LimitRule) {
    // The recursion yields ids 10 to 259, which is 250 rows. Without the target 249 candidates
    // remain, more than the largest limit of 200, so it is the limit and not the library that ends
    // the longest list.
    db::testing::exec(
        *db_,
        "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 259)"
        " INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
        " SELECT i, 1, '/s/' || i || '.wav', '', 'n' || i, 'wav', 10, 20, 1 FROM n;");
    std::vector<std::pair<std::int64_t, Analysed>> rows;
    for (std::int64_t id = 10; id < 260; ++id)
        rows.push_back({id, sound(static_cast<float>(id), "FX")});
    analyse(rows);
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 40},
        {R"(, "limit": 0)", 1},
        {R"(, "limit": 7)", 7},
        {R"(, "limit": 1000)", 200},
    };
    // The limit is spliced in as JSON text, so the empty string means that the argument is absent
    // and the default of 40 applies. Numbers outside 1 to 200 are moved to the nearer end: 0
    // becomes 1 and 1000 becomes 200.
    for (const auto& [limit, count] : cases) {
        EXPECT_EQ(
            ok("find_similar", std::string(R"({"id": 100, "aspect": "overall")") + limit + "}")
                .at("items")
                .size(),
            count)
            << limit;
    }
    // A negative number is not clamped like 0 but refused while the arguments are read.
    EXPECT_EQ(fails("find_similar", R"({"id": 100, "aspect": "overall", "limit": -1})"),
              "invalid args `limit` for command `find_similar`: invalid value: integer `-1`, "
              "expected usize");
}

TEST_F(SimilarityCommandsTest, NotInTheIndexAnswersWhy) {
    add_sounds();
    // The offline sample is the target, and its drive is the reason.
    const auto offline = ok("find_similar", R"({"id": 6, "aspect": "overall"})");
    EXPECT_EQ(offline.at("target"), nlohmann::json::parse(sample_json(6)));
    EXPECT_EQ(offline.at("message"), "This sample's drive isn't connected");
    EXPECT_TRUE(offline.at("items").empty());

    // Nothing is pending yet, so an id the library doesn't hold is answered as silent or
    // unreadable. Once row 8 is waiting, the same id 999 gets the still listening text instead.
    const auto silent = ok("find_similar", R"({"id": 999, "aspect": "overall"})");
    EXPECT_TRUE(silent.at("target").is_null());
    EXPECT_EQ(silent.at("message"), "This sample is silent or couldn't be read");
    EXPECT_EQ(silent.at("described"), 5);

    // A row waiting for analysis: still listening, for it and for an unknown id.
    add_row(8, 1, "/s/8.wav");
    for (const char* args :
         {R"({"id": 8, "aspect": "overall"})", R"({"id": 999, "aspect": "key"})"}) {
        const auto waiting = ok("find_similar", args);
        EXPECT_EQ(waiting.at("message"), kStillListening) << args;
        EXPECT_EQ(waiting.at("pending"), 1) << args;
        EXPECT_TRUE(waiting.at("items").empty()) << args;
    }
    // The waiting row exists in the library, so it is returned as the target although it has no
    // features to compare.
    EXPECT_EQ(ok("find_similar", R"({"id": 8, "aspect": "overall"})").at("target"),
              nlohmann::json::parse(sample_json(8)));
}

// Tag search needs no feature neighbours: a candidate passes by key, subdivision and tempo. The
// arguments after the id are tempo, mode (1 is minor), key note counted from C, subdivision and,
// where given, the source.
TEST_F(SimilarityCommandsTest, CompatibleTracksForASample) {
    add_song(1, 124, 1, 9, 4);     // A minor, 124 BPM, sixteenths
    add_song(2, 120, 0, 0, 4);     // C major: compatible
    add_song(3, 124, 1, 4, 4);     // E minor: compatible
    add_song(4, 124, 0, 5, 4);     // F major: not
    add_song(5, 124, 1, 9, 3);     // triplets: not
    add_song(6, 124, 1, 9, 4, 3);  // offline
    add_song(7, 124, 1, 9, 4, 4);  // another source
    const auto found = ok("find_similar", R"({"id": 1, "aspect": "key", "songsOnly": true})");
    EXPECT_EQ(found.at("target"), nlohmann::json::parse(sample_json(1)));
    Ids ids;
    for (const auto& item : found.at("items"))
        ids.push_back(item.at("row").at("id"));
    // Song 7 has the target's own key and tempo and comes first. Song 2, the relative major at 120
    // BPM, stands before song 3, whose tempo equals the target's, so an equal tempo does not lift
    // E minor above the relative key.
    EXPECT_EQ(ids, (Ids{7, 2, 3}));
    // Counts the connected songs 1 to 5 and 7, whether compatible or not; only the offline song 6
    // is missing.
    EXPECT_EQ(found.at("described"), 6);
    EXPECT_TRUE(found.at("message").is_null());

    const auto scoped =
        ok("find_similar",
           R"({"id": 1, "aspect": "key", "songsOnly": true, "sourceId": 4, "limit": 0})");
    EXPECT_EQ(scoped.at("items").size(), 1u);
    EXPECT_EQ(scoped["items"][0]["row"]["id"], 7);

    const std::pair<const char*, const char*> messages[] = {
        {R"({"id": 6, "aspect": "key", "songsOnly": true})", "This track's drive isn't connected"},
        {R"({"id": 999, "aspect": "key", "songsOnly": true})",
         "Find Similar needs a key, tempo and subdivision for this track."},
        {R"({"id": 5, "aspect": "overall", "songsOnly": true})",
         "No tracks with a compatible key, matching subdivision and tempo within 20 BPM."},
    };
    // Three different reasons for an empty list: the drive is offline, the tags are missing, or
    // nothing fits. Song 5 is the only one in triplets, so it falls under the last; unlike the
    // feature search, the tag search explains a list without matches.
    for (const auto& [args, message] : messages) {
        const auto r = ok("find_similar", args);
        EXPECT_EQ(r.at("message"), message) << args;
        EXPECT_TRUE(r.at("items").empty()) << args;
    }
    EXPECT_TRUE(ok("find_similar", R"({"id": 999, "aspect": "key", "songsOnly": true})")
                    .at("target")
                    .is_null());
}

TEST_F(SimilarityCommandsTest, SimilarToFile) {
    add_analysed(1, 1, sound(-1.0f, "Kick"));
    add_analysed(2, 1, sound(1.0f, "Bass"));
    add_analysed(3, 4, sound(3.0f, "Vocal"));
    const auto tone = dir_ / "tone.wav";
    const auto quiet = dir_ / "quiet.wav";
    test::write_wav(tone, test::tone(220.0, 2.0));
    test::write_wav(quiet, test::silence(2.0));
    // The closing brace is left off so that each call can append further arguments before ending
    // the object.
    const std::string tone_args = R"({"path": ")" + tone.string() + R"(", "aspect": "overall")";

    // Every group is a candidate; the target is none.
    const auto found = ok("similar_to_file", tone_args + "}");
    EXPECT_TRUE(found.at("target").is_null());
    Ids ids;
    for (const auto& item : found.at("items"))
        ids.push_back(item.at("row").at("id"));
    // Only membership matters here, because the order would depend on what the analysis measures
    // in the tone.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Ids{1, 2, 3}));
    EXPECT_EQ(found.at("described"), 3);
    EXPECT_TRUE(found.at("message").is_null());
    const auto scoped = ok("similar_to_file", tone_args + R"(, "sourceId": 4, "limit": 5})");
    ASSERT_EQ(scoped.at("items").size(), 1u);
    EXPECT_EQ(scoped["items"][0]["row"]["id"], 3);

    // With no target to show, an empty result does carry a message, where find_similar with the
    // same unknown source leaves it null.
    const auto none = ok("similar_to_file", tone_args + R"(, "sourceId": 99})");
    EXPECT_EQ(none.at("message"), "No samples have been analyzed yet");
    EXPECT_TRUE(none.at("items").empty());

    // A silent file: refused by timbre; by tags the search runs on what was found.
    const std::string quiet_args = R"({"path": ")" + quiet.string() + R"(", "aspect": "key")";
    EXPECT_EQ(fails("similar_to_file", quiet_args + "}"), "This file is silent");
    const auto tags = ok("similar_to_file", quiet_args + R"(, "songsOnly": true})");
    EXPECT_TRUE(tags.at("target").is_null());
    EXPECT_EQ(tags.at("message"),
              "Find Similar needs a key, tempo and subdivision for this track.");

    // A file that cannot be read gives the analysis' own text, in both modes.
    const auto missing = dir_ / "missing.wav";
    // The expected text is taken from the analysis itself, so its wording isn't fixed here. The
    // assertion after it makes sure there is an error to read.
    const auto text = analysis::analyze_audio_file(missing, false, false);
    ASSERT_FALSE(text);
    const std::string missing_args = R"({"path": ")" + missing.string() + R"(", "aspect": "key")";
    EXPECT_EQ(fails("similar_to_file", missing_args + "}"), text.error().message);
    EXPECT_EQ(fails("similar_to_file", missing_args + R"(, "songsOnly": true})"),
              text.error().message);
    EXPECT_EQ(fails("similar_to_file", R"({"aspect": "key"})"),
              "invalid args `path` for command `similar_to_file`: command similar_to_file missing "
              "required key path");
}

TEST_F(SimilarityCommandsTest, SimilarToFileByTagsUsesTheFilesTempoAndKey) {
    // A minute of an A minor triad over beats with sixteenths: a tempo near 100 BPM (the
    // analysis hears 96 to 120), sixteenths, A minor.
    test::Audio song = test::clicks(120.0, 60.0);
    // 480 clicks a minute are four to each beat at 120, which is what makes the subdivision
    // sixteenths.
    const test::Audio hats = test::clicks(480.0, 60.0);
    for (std::size_t i = 0; i < song.samples.size(); ++i) {
        // The angle of a 1 Hz tone at sample i; multiplied by a frequency it gives that tone's
        // angle. 220, 261.63 and 329.63 Hz are the notes A, C and E.
        const double w = 2 * std::numbers::pi * static_cast<double>(i) / song.sample_rate;
        // The index into the hats is held at their last sample, so a shorter second recording
        // can't be read past its end.
        song.samples[i] = static_cast<float>(
            song.samples[i] * 0.5 + 0.3 * hats.samples[std::min(i, hats.samples.size() - 1)]
            + 0.1 * (std::sin(220.0 * w) + std::sin(261.63 * w) + std::sin(329.63 * w)));
    }
    const auto file = dir_ / "song.wav";
    test::write_wav(file, song);
    // 108 BPM is the middle of the range the analysis may hear: at most 12 BPM from 96 or 120,
    // inside the limit of 20. Song 3 at 160 is at least 40 away, so the result holds wherever in
    // the range the tempo falls.
    add_song(1, 108, 1, 9, 4);  // A minor, sixteenths
    add_song(2, 108, 0, 0, 4);  // C major, the relative key
    add_song(3, 160, 1, 9, 4);  // too fast
    add_song(4, 108, 1, 9, 3);  // triplets
    add_song(5, 108, 1, 9, 4, 4);
    const std::string args =
        R"({"path": ")" + file.string() + R"(", "aspect": "key", "songsOnly": true)";
    const auto found = ok("similar_to_file", args + "}");
    EXPECT_TRUE(found.at("target").is_null());
    Ids ids;
    for (const auto& item : found.at("items"))
        ids.push_back(item.at("row").at("id"));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Ids{1, 2, 5}));
    EXPECT_EQ(found.at("described"), 5);
    EXPECT_TRUE(found.at("message").is_null());
    const auto scoped = ok("similar_to_file", args + R"(, "sourceId": 4})");
    ASSERT_EQ(scoped.at("items").size(), 1u);
    EXPECT_EQ(scoped["items"][0]["row"]["id"], 5);
}

TEST_F(SimilarityCommandsTest, PitchProfileReadsTheStoredVector) {
    Analysed a;
    // The twelve chroma values lie in features 30 to 41. Steps of one sixteenth are exact in
    // binary, so the checks below can compare for equality.
    for (int i = 0; i < 12; ++i)
        a.features[30 + i] = 0.5f + static_cast<float>(i) / 16.0f;
    // The pitch is stored as a base-2 logarithm: 2 to the power of 7 is 128.
    a.features[42] = 7.0f;  // 128 Hz
    a.features[43] = 0.75f;
    a.features[44] = 0.25f;
    add_analysed(1, 1, a);
    // JSON has no number for NaN or infinity. A pitch that isn't finite is therefore answered as
    // null, and such a clarity as 0.
    a.features[42] = std::numeric_limits<float>::quiet_NaN();
    a.features[43] = std::numeric_limits<float>::infinity();
    add_analysed(2, 1, a);
    add_row(3, 1, "/s/3.wav");

    const auto p = ok("pitch_profile", R"({"id": 1})");
    EXPECT_EQ(p.at("chroma").size(), 12u);
    EXPECT_EQ(p["chroma"][0], 0.5);
    EXPECT_EQ(p["chroma"][11], 0.5 + 11.0 / 16.0);
    EXPECT_EQ(p.at("tonality"), 0.25);
    EXPECT_EQ(p.at("hz"), 128.0);
    EXPECT_EQ(p.at("clarity"), 0.75);
    // The plain JSON type sorts its members by name; only the ordered one shows the order in which
    // they were written.
    const auto ordered =
        nlohmann::ordered_json::parse(run("pitch_profile", R"({"id": 1})").payload);
    std::vector<std::string> keys;
    for (auto it = ordered.begin(); it != ordered.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"chroma", "tonality", "hz", "clarity"}));
    const auto no_pitch = ok("pitch_profile", R"({"id": 2})");
    EXPECT_TRUE(no_pitch.at("hz").is_null());
    EXPECT_EQ(no_pitch.at("clarity"), 0);
    // A row still waiting and an unknown id both give the JSON text null, not an error.
    for (const char* args : {R"({"id": 3})", R"({"id": 999})"})
        EXPECT_EQ(run("pitch_profile", args).payload, "null") << args;
    EXPECT_EQ(fails("pitch_profile", R"({"id": null})"),
              "invalid args `id` for command `pitch_profile`: invalid type: null, expected i64");
}

TEST_F(SimilarityCommandsTest, IndexIsReusedWhileCurrentOrYoungerThanThreeSeconds) {
    add_sounds();
    base::FakeClock clock;
    const auto first = index_at(clock);
    ASSERT_TRUE(first);
    // The key is twice the generation, plus 1 for the songs flag: generation 12 gives 24 for
    // features and 25 for songs.
    EXPECT_EQ(first->key, db_->current_generation() * 2);
    EXPECT_EQ(first->size(), 5u);
    EXPECT_EQ(index_at(clock), first);

    // The library changes: the old index serves until it is 3 whole seconds old.
    add_analysed(8, 1, sound(1.3f, "Kick"));
    // 2999 ms are 2 whole seconds, still less than 3, so the outdated index is served. The next
    // millisecond completes the third second and forces a new one.
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(index_at(clock), first);
    clock.advance(std::chrono::milliseconds(1));
    const auto second = index_at(clock);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->key, db_->current_generation() * 2);
    EXPECT_EQ(second->size(), 6u);
    EXPECT_EQ(state_->similarity_cache.current(), second);

    // A young index of the other songs flag is never reused, and replaces the slot.
    const auto songs = index_at(clock, true);
    ASSERT_TRUE(songs);
    EXPECT_NE(songs, second);
    EXPECT_EQ(songs->key % 2, 1u);
    // None of the samples added so far is a song, so this index is valid but empty.
    EXPECT_EQ(songs->size(), 0u);
    // The slot holds a single index. The songs index has pushed out the feature index, so asking
    // for features again means another build.
    EXPECT_NE(index_at(clock), songs);

    // The commands go through the same slot: two searches, one index.
    ok("find_similar", R"({"id": 1, "aspect": "overall"})");
    // Read after the first search, so it is the index that search used, whether it was built then
    // or found in the slot.
    const auto used = state_->similarity_cache.current();
    ok("find_similar", R"({"id": 2, "aspect": "timbre"})");
    EXPECT_EQ(state_->similarity_cache.current(), used);
    EXPECT_EQ(used->key, db_->current_generation() * 2);
}

}  // namespace
}  // namespace vesk::commands
