/*
 * Runs find_compatible_tracks against a real test library, from SQL rows to the finished result.
 * The fixture opens a database with one online and one offline source, song inserts analysed songs
 * with their features, and sample reads them back as the targets. The test covers a normal search
 * and the three messages that explain an empty one.
 */
#include "sounds/library_search.hpp"

#include <gtest/gtest.h>

#include "db/sample_rows.hpp"
#include "db/schema.hpp"
#include "records/feature_blob.hpp"
#include "test_support/test_library.hpp"

namespace vesk::sounds {
namespace {

using records::Aspect;

// Builds an SQL blob literal of 61 equal values. Each encoded byte becomes two hex digits, high
// half first, so 0x3F is written as 3F.
std::string blob(float fill) {
    std::vector<float> v(61, fill);
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    for (const auto byte : records::encode_feature_blob(v)) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return "X'" + hex + "'";
}

class LibrarySearchTest : public ::testing::Test {
  protected:
    // Source 2 is stored with online 0, and the songs placed in it serve as the unreachable ones.
    void SetUp() override {
        db_ = db::testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        db::testing::exec(
            *db_,
            "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
            "INSERT INTO sources (id, path, name, added_at, online) VALUES "
            "(2, '/off', 'Off', 1, 0);");
    }

    // A song of 60 s with its tempo, key and subdivision.
    void song(int id, double bpm, int mode, int pc, int subdivision, int source = 1) {
        // The subdivision is stored inside the rhythm JSON, not in a column of its own. The row
        // carries the current analysis version, and its feature values all equal the song's id.
        db::testing::exec(
            *db_, "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at, "
                  "kind, status, duration, bpm, key_mode, key_pc, rhythm, analysis_version) "
                  "VALUES (" + std::to_string(id) + ", " + std::to_string(source) + ", '/lib/" +
                  std::to_string(id) + ".wav', '', 's', 'wav', 1, 1, 1, 1, 1, 60.0, " +
                  std::to_string(bpm) + ", " + std::to_string(mode) + ", " + std::to_string(pc) +
                  ", '{\"firstBeat\":0,\"beatSeconds\":0.5,\"downbeat\":null,\"barBeats\":null,"
                  "\"subdivision\":" + std::to_string(subdivision) + "}', " +
                  std::to_string(db::kAudioAnalysisVersion) + ");"
                  "INSERT INTO sample_features VALUES (" + std::to_string(id) + ", " +
                  blob(static_cast<float>(id)) + ")");
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read
    // is reported and yields a default sample, so nothing empty is dereferenced.
    records::Sample sample(int id) {
        auto s = db::sample_by_id(*db_, id);
        EXPECT_TRUE(s && *s);
        return s && *s ? **s : records::Sample{};
    }

    // Declared before db_ and therefore destroyed after it: the fixture lets go of the database
    // before the folder goes away.
    test::TempDir dir_;
    std::shared_ptr<db::Db> db_;
};

TEST_F(LibrarySearchTest, CompatibleTracksAndTheirMessages) {
    song(1, 124, 1, 9, 4);     // target: A minor, 124 BPM, sixteenths
    song(2, 120, 0, 0, 4);     // C major: 0.85
    song(3, 124, 1, 4, 4);     // E minor: 0.7
    song(4, 124, 0, 5, 4);     // F major: no
    song(5, 124, 1, 9, 3);     // triplets: no
    song(6, 124, 1, 9, 4, 2);  // offline source: not loaded
    const auto target = sample(1);
    auto found = find_compatible_tracks(*db_, target, profile_from_sample(target), Aspect::kKey,
                                        std::nullopt, std::nullopt);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->items.size(), 2u);
    EXPECT_EQ(found->items[0].row.id, 2);
    // Exact equality holds because the key aspect returns the table value without arithmetic.
    EXPECT_EQ(found->items[0].score, 0.85f);
    EXPECT_EQ(found->items[1].row.id, 3);
    // Counts the rows loaded, not the matches: songs 1 to 5, with the target and the two refused
    // songs among them, but not song 6 on the offline source.
    EXPECT_EQ(found->described, 5);
    EXPECT_EQ(found->target->id, 1);
    EXPECT_FALSE(found->message);

    // Song 6 has a complete profile, so being offline is the sole reason for the message.
    auto offline = find_compatible_tracks(*db_, sample(6), profile_from_sample(sample(6)),
                                          Aspect::kKey, std::nullopt, std::nullopt);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->message, std::string(kOfflineTrackMessage));
    EXPECT_TRUE(offline->items.empty());

    // A root note alone makes the profile incomplete. Passing no target also covers the search by
    // an outside profile.
    MusicalProfile no_key = profile_from_sample(target);
    no_key.key_mode = 2;
    auto incomplete = find_compatible_tracks(*db_, std::nullopt, no_key, Aspect::kKey, std::nullopt,
                                             std::nullopt);
    EXPECT_EQ(incomplete->message, std::string(kIncompleteProfileMessage));

    // Song 5 is the one song with triplets, so no other row can share its subdivision, and the
    // search runs through to an empty list.
    auto nothing = find_compatible_tracks(*db_, sample(5), profile_from_sample(sample(5)),
                                          Aspect::kOverall, std::nullopt, std::nullopt);
    EXPECT_TRUE(nothing->items.empty());
    EXPECT_EQ(nothing->message, std::string(kNoCompatibleTracksMessage));
}

}  // namespace
}  // namespace vesk::sounds
