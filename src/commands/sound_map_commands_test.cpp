/*
 * Requests sound maps and filter matches as JSON and checks which samples are placed, when a map
 * is built again and what each answer counts. Serials start at 1 for each test and grow with every
 * build, so the exact key texts also show how many maps were built up to that point. Songs maps go
 * stale with any library change, while feature maps follow the shared index, which one test
 * replaces by means of a clock set an hour ahead.
 */
#include "commands/sound_map_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "meta/resolved_metadata.hpp"
#include "test_support/similarity_commands_fixture.hpp"

namespace vesk::commands {
namespace {

using testing::Analysed;
using testing::filled;
using Ids = std::vector<std::int64_t>;

constexpr const char* kMapChanged = "The sound map changed. Reload it.";

// The sample ids of the 12-byte point records, in point order; every record's last
// byte is 0.
Ids point_ids(const nlohmann::json& map) {
    // Undecodable text is reported and gives no ids, so the caller's comparison fails as well
    // instead of reading a missing value.
    auto bytes = base::base64_decode(map.at("points").get<std::string>());
    EXPECT_TRUE(bytes);
    if (!bytes)
        return {};
    EXPECT_EQ(bytes->size(), 12u * map.at("count").get<std::size_t>());
    Ids ids;
    // The size check above doesn't end the test, so the loop itself stops before an incomplete
    // record.
    for (std::size_t p = 0; p + 12 <= bytes->size(); p += 12) {
        const auto& b = *bytes;
        // The id is stored low byte first: 0x2C, 0x01, 0, 0 is 300. The top byte is made unsigned
        // before the shift, so a value of 128 or more can't turn the id negative.
        ids.push_back(static_cast<std::int64_t>(b[p] | b[p + 1] << 8 | b[p + 2] << 16
                                                | static_cast<std::uint32_t>(b[p + 3]) << 24));
        EXPECT_EQ(b[p + 11], 0) << p;
    }
    return ids;
}

// Works on its own copy, so the caller's point order survives; the bit checks below depend on that
// order.
Ids sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

class SoundMapCommandsTest : public testing::SimilarityFixture {
  protected:
    // The kind is inserted as raw JSON, so a test can pass null or a string with its quotes; the
    // aspect is quoted here.
    nlohmann::json songs_map(const std::string& kind, const char* aspect = "key") {
        return ok("sound_map",
                  R"({"kind": )" + kind + R"(, "aspect": ")" + aspect + R"(", "songsOnly": true})");
    }
    std::string matches_args(const std::string& key, const char* filters = "{}") {
        return R"({"key": ")" + key + R"(", "filters": )" + filters + "}";
    }
};

TEST_F(SoundMapCommandsTest, SongsMapKeysAndTheirMatches) {
    // Nine songs: six loops and three one-shots; an offline song and a short sound stay off.
    for (std::int64_t id = 1; id <= 9; ++id)
        add_song(id, 100.0 + static_cast<double>(id), 1, static_cast<std::uint8_t>(id), 4, 1,
                 id <= 6 ? meta::kKindLoop : meta::kKindOneShot);
    // Left out because source 3 is offline; sample 11 is connected but isn't a song.
    add_song(10, 120, 0, 0, 4, 3);
    Analysed short_sound;
    short_sound.features = filled(1.0f);
    add_analysed(11, 1, short_sound);

    const auto all = songs_map("null");
    EXPECT_EQ(all.at("key"), "all-key-1");
    EXPECT_EQ(all.at("count"), 9);
    EXPECT_EQ(all.at("described"), 9);
    EXPECT_EQ(all.at("pending"), 0);
    EXPECT_EQ(all.at("labels"), nlohmann::json::array());
    EXPECT_EQ(sorted(point_ids(all)), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The seven members are key, count, points, labels, described, pending and leftOut.
    EXPECT_EQ(all.size(), 7u);

    // Only "loop" and "oneshot", exactly, choose a kind; the cached map answers again.
    const std::pair<std::string, std::string> kinds[] = {
        {R"("Loop")", "all-key-1"},  {R"("loops")", "all-key-1"},       {R"("")", "all-key-1"},
        {R"("loop")", "loop-key-2"}, {R"("oneshot")", "oneshot-key-3"}, {R"("loop")", "loop-key-2"},
    };
    // Other spellings share the map of every sample, serial 1 included. The second request for
    // loops gets serial 2 again although the one-shots were built in between.
    for (const auto& [kind, key] : kinds)
        EXPECT_EQ(songs_map(kind).at("key"), key) << kind;
    EXPECT_EQ(sorted(point_ids(songs_map(R"("oneshot")"))), (Ids{7, 8, 9}));
    EXPECT_EQ(songs_map("null", "tempo").at("key"), "all-tempo-4");
    // Nine requests up to here led to four builds: all, loops and one-shots by key, and all by
    // tempo.
    EXPECT_EQ(state_->map_serial.load(), 4u);

    // Nine points, two bytes: point 8 is the lowest bit of the second byte.
    const Ids order = point_ids(all);
    ASSERT_EQ(order.size(), 9u);
    // The sample is chosen by its place on the map and not by its id, since the bits follow the
    // point order.
    db::testing::exec(*db_,
                      "UPDATE samples SET favorite = 1 WHERE id = " + std::to_string(order[8]));
    const auto one = ok("map_matches", matches_args("all-key-1", R"({"favorites": true})"));
    EXPECT_EQ(one.at("bits"), base::base64_encode(std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(one.at("matched"), 1);
    // Points 0 and 3 set bits 0 and 3 of the first byte, 1 + 8 = 0x09. Point 8 is still a
    // favorite, so the second byte stays 0x01.
    db::testing::exec(*db_, "UPDATE samples SET favorite = 1 WHERE id = " + std::to_string(order[0])
                                + " OR id = " + std::to_string(order[3]));
    EXPECT_EQ(ok("map_matches", matches_args("all-key-1", R"({"favorites": true})")).at("bits"),
              base::base64_encode(std::vector<std::uint8_t>{0x09, 0x01}));
    const auto every = ok("map_matches", matches_args("all-key-1"));
    // When every point passes, the bits are null and only the count is given.
    EXPECT_TRUE(every.at("bits").is_null());
    EXPECT_EQ(every.at("matched"), 9);
    const auto none = ok("map_matches", matches_args("all-key-1", R"({"text": "zzzz"})"));
    // No match is not the same as null: both bytes are sent, all zero.
    EXPECT_EQ(none.at("bits"), base::base64_encode(std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(none.at("matched"), 0);
    // A default JSON value is null, so this says that all points of the one-shot map are
    // one-shots.
    EXPECT_EQ(ok("map_matches", matches_args("oneshot-key-3", R"({"kind": "oneshot"})")).at("bits"),
              nlohmann::json());

    // A library change rebuilds a map when it is asked for; only its old key goes stale.
    add_song(12, 130, 1, 2, 4);
    const auto rebuilt = songs_map("null");
    EXPECT_EQ(rebuilt.at("key"), "all-key-5");
    EXPECT_EQ(rebuilt.at("count"), 10);
    // The whole text has to be equal. The right serial with another aspect fails, and so does a
    // trailing space.
    for (const char* stale : {"all-key-1", "all-key-99", "all-overall-5", "", "all-key-5 "})
        EXPECT_EQ(fails("map_matches", matches_args(stale)), kMapChanged) << stale;
    EXPECT_EQ(ok("map_matches", matches_args("all-key-5")).at("matched"), 10);
    // The loops map was built before song 12 came in, but nobody has asked for it again, so it is
    // still cached under its old key.
    EXPECT_EQ(ok("map_matches", matches_args("loop-key-2")).at("matched"), 6);

    EXPECT_EQ(fails("map_matches", R"({"key": "all-key-5", "filters": "x"})"),
              "invalid args `filters` for command `map_matches`: invalid type: string \"x\", "
              "expected struct Filters");
    EXPECT_EQ(
        fails("sound_map", R"({"songsOnly": true})"),
        "invalid args `aspect` for command `sound_map`: command sound_map missing required key "
        "aspect");
}

TEST_F(SoundMapCommandsTest, EmptyLibraryGivesAMapWithoutPoints) {
    const auto empty = songs_map("null", "subdivision");
    EXPECT_EQ(empty.at("key"), "all-subdivision-1");
    EXPECT_EQ(empty.at("count"), 0);
    // No points means no bytes, and the Base64 text of nothing is the empty string.
    EXPECT_EQ(empty.at("points"), "");
    EXPECT_EQ(empty.at("labels"), nlohmann::json::array());
    EXPECT_EQ(empty.at("described"), 0);
    const auto matches = ok("map_matches", matches_args("all-subdivision-1"));
    // With no points at all the bits are null, as they are when every point passes.
    EXPECT_TRUE(matches.at("bits").is_null());
    EXPECT_EQ(matches.at("matched"), 0);

    // An index without samples gives an empty map and not an error. Its serial follows that of the
    // songs map, because both kinds share the counter.
    const auto features = ok("sound_map", R"({"aspect": "overall"})");
    EXPECT_EQ(features.at("key"), "all-overall-2");
    EXPECT_EQ(features.at("count"), 0);
}

TEST_F(SoundMapCommandsTest, FeatureMapFollowsTheServedIndex) {
    const char* categories[] = {"Kick", "Snare", "Hat", "Bass", "FX"};
    for (std::int64_t id = 1; id <= 30; ++id) {
        Analysed a;
        a.category = categories[id % 5];
        // Five groups of six with a small spread inside each: sample 7 is filled with 2.07 and
        // sample 12 with 2.12, both far from the next group at 3.
        a.features = filled(static_cast<float>(id % 5) + static_cast<float>(id) / 100.0f);
        a.kind = id % 2 == 0 ? meta::kKindLoop : meta::kKindOneShot;
        add_analysed(id, 1, a);
    }
    add_row(31, 1, "/s/31.wav");  // waiting

    const auto map = ok("sound_map", R"({"aspect": "timbre", "songsOnly": false})");
    EXPECT_EQ(map.at("key"), "all-timbre-1");
    EXPECT_EQ(map.at("count"), 30);
    EXPECT_EQ(map.at("described"), 30);
    EXPECT_EQ(map.at("pending"), 1);
    EXPECT_EQ(sorted(point_ids(map)).size(), 30u);
    EXPECT_FALSE(map.at("labels").empty());
    for (const auto& label : map.at("labels")) {
        EXPECT_EQ(label.size(), 4u);
        EXPECT_LE(label.at("group"), 7);
        // Each category has six samples, so a label has to stand for at least one whole group.
        EXPECT_GE(label.at("count"), 6);
        EXPECT_TRUE(label.at("x").is_number() && label.at("y").is_number());
    }
    // A null kind is the same choice as an absent one, so the cached map answers.
    EXPECT_EQ(ok("sound_map", R"({"aspect": "timbre", "kind": null})").at("key"), "all-timbre-1");
    const auto loops = ok("sound_map", R"({"aspect": "timbre", "kind": "loop"})");
    EXPECT_EQ(loops.at("key"), "loop-timbre-2");
    EXPECT_EQ(loops.at("count"), 15);
    // Described counts the library and not this map, so it stays at 30 with half of the samples
    // filtered out.
    EXPECT_EQ(loops.at("described"), 30);

    // A new index (the library changed and the old index is old enough) rebuilds the map.
    add_analysed(32, 1, testing::sound(9.0f, "Kick"));
    // An hour ahead, the index built a moment ago is far older than 3 seconds. Asking for it with
    // this clock puts a new one into the shared slot, where the next command finds it.
    const base::FakeClock later(std::chrono::steady_clock::now() + std::chrono::hours(1),
                                std::chrono::system_clock::now());
    const auto index = index_at(later);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 31u);
    const auto rebuilt = ok("sound_map", R"({"aspect": "timbre"})");
    EXPECT_EQ(rebuilt.at("key"), "all-timbre-3");
    EXPECT_EQ(rebuilt.at("count"), 31);
    EXPECT_EQ(fails("map_matches", matches_args("all-timbre-1")), kMapChanged);

    // While that index is still served (it is younger than 3 seconds), so is its map.
    add_analysed(33, 1, testing::sound(8.0f, "Kick"));
    // Sample 33 has changed the library, but the map is judged by the index it was made from, and
    // that one is still served.
    EXPECT_EQ(ok("sound_map", R"({"aspect": "timbre"})").at("key"), "all-timbre-3");
    EXPECT_EQ(state_->similarity_cache.current(), index);
    const auto kicks =
        ok("map_matches", matches_args("all-timbre-3", R"({"categories": ["Kick"]})"));
    EXPECT_EQ(kicks.at("matched"), 7);  // 6 kicks and the new one in the map; 33 is not in it
}

TEST_F(SoundMapCommandsTest, MapSaysWhichSamplesItLeavesOutAndWhy) {
    // Loops 1-4 and one-shots 5-6 described; 7 (a loop) has no feature vector, 8 (a
    // one-shot) could not be read, 9 and 10 lie on a drive that is not connected, 11 on a
    // hidden source; 12 waits for analysis; 13 is a MIDI file that could not be read.
    for (std::int64_t id = 1; id <= 7; ++id) {
        Analysed a = testing::sound(static_cast<float>(id), "Kick");
        a.kind = id <= 4 || id == 7 ? meta::kKindLoop : meta::kKindOneShot;
        add_analysed(id, 1, a);
    }
    // Removing the vector afterwards leaves sample 7 analysed but without features, a case of its
    // own beside failed and waiting.
    db::testing::exec(*db_, "DELETE FROM sample_features WHERE sample_id = 7");
    add_analysed(8, 1, testing::sound(8.0f, "Kick"));
    db::testing::exec(*db_, "UPDATE samples SET status = 2 WHERE id = 8");
    add_analysed(9, 3, testing::sound(9.0f, "Kick"));
    add_row(10, 3, "/off/10.wav");
    add_analysed(11, 2, testing::sound(11.0f, "Kick"));
    add_row(12, 1, "/s/12.wav");
    add_row(13, 1, "/s/13.mid");
    db::testing::exec(*db_, "UPDATE samples SET kind = 2, status = 2 WHERE id = 13");

    const auto left_out = [](const nlohmann::json& map) {
        return map.at("leftOut");
    };
    const auto all = ok("sound_map", R"({"aspect": "timbre"})");
    EXPECT_EQ(all.at("count"), 6);
    // Offline are 9 and 10, failed is 8 and without features is 7. The hidden 11, the waiting 12
    // and the MIDI file 13 appear in none of the counts.
    EXPECT_EQ(left_out(all),
              nlohmann::json::parse(R"({"offline": 2, "failed": 1, "noFeatures": 1})"));
    const auto loops = ok("sound_map", R"({"aspect": "timbre", "kind": "loop"})");
    EXPECT_EQ(loops.at("count"), 4);
    // The kind filter applies to these counts too. Of the samples left out only 7 is a loop, so
    // the offline and failed ones vanish here.
    EXPECT_EQ(left_out(loops),
              nlohmann::json::parse(R"({"offline": 0, "failed": 0, "noFeatures": 1})"));
    const auto shots = ok("sound_map", R"({"aspect": "timbre", "kind": "oneshot"})");
    EXPECT_EQ(shots.at("count"), 2);
    EXPECT_EQ(left_out(shots).at("failed"), 1);

    // Songs are placed by their tags: only their drive leaves one out.
    add_song(20, 120, 1, 2, 4);
    add_song(21, 124, 1, 2, 4, 3);
    // Song 20 loses its vector and is still placed, because the wheel reads only the tags; the
    // missing vector isn't counted either.
    db::testing::exec(*db_, "DELETE FROM sample_features WHERE sample_id = 20");
    const auto songs = ok("sound_map", R"({"kind": null, "aspect": "key", "songsOnly": true})");
    EXPECT_EQ(songs.at("count"), 1);
    EXPECT_EQ(left_out(songs),
              nlohmann::json::parse(R"({"offline": 1, "failed": 0, "noFeatures": 0})"));
}

}  // namespace
}  // namespace vesk::commands
