/*
 * Runs the sample edits and the collection functions against a real library in a temporary
 * directory, then reads the tables back with plain SQL. Each test starts from the same source and
 * three samples made by the fixture. Within a test the steps build on one another, so their order
 * matters. Where it counts, the generation is compared before and after an edit, to show which
 * calls raise it and that they do so once.
 */
#include "db/sample_edits.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/collections.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::count;
using testing::exec;

// A failed query is reported together with its SQL and gives "<error>", so the caller's comparison
// fails too instead of reading an absent result.
std::string text_of(Db& db, const std::string& sql) {
    auto r = db.reader.lock()->query_row(sql, {}, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << r.error().message << "\n" << sql;
    return r ? *r : std::string("<error>");
}

// The samples differ on purpose: 1 has a key in its name, 2 has values but a name without a key,
// and 3 has neither tempo nor key. The full-text rows start with "old", which a rebuild drops, so
// a test can tell a rebuilt row from one that was only edited.
class SampleEditsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
             "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at,"
             " status, kind, bpm, bpm_source, key_pc, key_mode, key_source) VALUES"
             " (1, 1, '/lib/1.wav', 'Loops', 'Groove Am', 'wav', 1, 1, 10, 1, 1, 128, 3, 9, 1, 1),"
             " (2, 1, '/lib/2.wav', '', 'Plain', 'wav', 1, 1, 10, 1, 0, 100, 3, 0, 0, 3),"
             " (3, 1, '/lib/3.wav', '', 'Third', 'wav', 1, 1, 20, 1, 0, NULL, 0, NULL, NULL, 0);"
             "INSERT INTO samples_fts (rowid, text) SELECT id, 'old ' || name FROM samples;");
    }

    // False stands for "nothing requeued" and also for an error, but an error has already failed
    // the test through the EXPECT.
    bool set_values(std::vector<std::int64_t> ids, std::optional<records::TempoChange> t,
                    std::optional<records::KeyChange> k) {
        auto r = set_sample_values_rows(*db_, ids, t, k);
        EXPECT_TRUE(r) << r.error().message;
        return r && *r;
    }

    // Joins user tempo, tempo, its source, user key and mode, key and mode, key source and status.
    // NULL is shown as n, since joining a bare NULL would make the whole text NULL.
    std::string values_of(std::int64_t id) {
        return text_of(*db_,
                       "SELECT COALESCE(user_bpm, 'n') || '|' || COALESCE(bpm, 'n') || '|' ||"
                       " bpm_source || '|' || COALESCE(user_key_pc, 'n') || '|' ||"
                       " COALESCE(user_key_mode, 'n') || '|' || COALESCE(key_pc, 'n') || '|' ||"
                       " COALESCE(key_mode, 'n') || '|' || key_source || '|' || status FROM"
                       " samples WHERE id = "
                           + std::to_string(id));
    }

    // Declared before the database, so it is destroyed after it: the fixture lets go of the
    // database before the directory goes.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
};

using To = records::TempoChange::To;
using KTo = records::KeyChange::To;

TEST_F(SampleEditsTest, TempoAndKeyChanges) {
    struct Case {
        std::optional<records::TempoChange> tempo;
        std::optional<records::KeyChange> key;
        bool requeued;
        const char* values;  // of sample 1 afterwards
    };
    // Each step starts from what the one before left. The fourth takes back only the tempo, so the
    // key override -1 stays until the fifth, which finds key 9, mode 1 in "Groove Am" again.
    const Case steps[] = {
        // "detected" without an override changes nothing.
        {records::TempoChange{To::kDetected, 0}, records::KeyChange{KTo::kDetected, 0, 0}, false,
         "n|128.0|3|n|n|9|1|1|1"},
        {records::TempoChange{To::kBpm, 97.5}, records::KeyChange{KTo::kKey, 2, 0}, false,
         "97.5|97.5|4|2|0|2|0|4|1"},
        {records::TempoChange{To::kNoTempo, 0}, records::KeyChange{KTo::kNoKey, 0, 0}, false,
         "0.0|n|4|-1|n|n|n|4|1"},
        // Back to what was detected: waits for analysis, the name's key at once.
        {records::TempoChange{To::kDetected, 0}, std::nullopt, true, "n|n|0|-1|n|n|n|4|0"},
        {std::nullopt, records::KeyChange{KTo::kDetected, 0, 0}, true, "n|n|0|n|n|9|1|1|0"},
    };
    for (const Case& c : steps) {
        const std::uint64_t before = db_->current_generation();
        // Id 999 has no row, so each step also checks that an unknown id is skipped without
        // failing the call.
        EXPECT_EQ(set_values({1, 999}, c.tempo, c.key), c.requeued);
        EXPECT_EQ(values_of(1), c.values);
        EXPECT_EQ(db_->current_generation(), before + 1);
    }
    // The leading "old" is gone, so the row was rebuilt, and it carries the restored key as "am"
    // and "8a".
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 1"),
              "groove am loops lib loop am 8a wav");

    // A name without a key: the detected key is none, with source 0.
    ASSERT_FALSE(set_values({2}, std::nullopt, records::KeyChange{KTo::kNoKey, 0, 0}));
    EXPECT_TRUE(set_values({2}, std::nullopt, records::KeyChange{KTo::kDetected, 0, 0}));
    // The tempo stays at 100 with source 3 because only the key was changed, yet the status is 0.
    // The "no key" step before it is needed, as "detected" without an override would do nothing.
    EXPECT_EQ(values_of(2), "n|100.0|3|n|n|n|n|0|0");

    const std::uint64_t before = db_->current_generation();
    // Even an empty id list commits a transaction and raises the generation, unlike an empty
    // rename list.
    EXPECT_FALSE(set_values({}, std::nullopt, std::nullopt));
    EXPECT_EQ(db_->current_generation(), before + 1);
}

TEST_F(SampleEditsTest, UserTagsReplaceOnlyTheUserPart) {
    // Five inputs leave two tags: "Lo Fi" becomes lo-fi, its repeat and "Warm" are duplicates, and
    // the blank one is dropped.
    ASSERT_TRUE(write_user_tags(*db_, 1, {"Lo Fi", "warm", "lo-fi", " ", "Warm"}));
    EXPECT_EQ(text_of(*db_, "SELECT user_tags FROM samples WHERE id = 1"), ",lo-fi,warm,");
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 1"),
              "old Groove Am |user| lo-fi warm");
    ASSERT_TRUE(write_user_tags(*db_, 1, {}));
    // An empty tag list is stored as a single comma, not as NULL or empty text.
    EXPECT_EQ(text_of(*db_, "SELECT user_tags FROM samples WHERE id = 1"), ",");
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 1"), "old Groove Am");
    // With no full-text row to edit, the call must still succeed and store the tags.
    exec(*db_, "DELETE FROM samples_fts WHERE rowid = 2");
    ASSERT_TRUE(write_user_tags(*db_, 2, {"x"}));
    EXPECT_EQ(text_of(*db_, "SELECT user_tags FROM samples WHERE id = 2"), ",x,");
}

TEST_F(SampleEditsTest, RenamesSwapAndClear) {
    // Sample 4 is not part of the rename but holds the path that sample 3 is about to take.
    exec(*db_,
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
         " VALUES (4, 1, '/lib/new.wav', '', 'new', 'wav', 1, 1, 1)");
    const std::uint64_t before = db_->current_generation();
    ASSERT_TRUE(rename_sample_rows(*db_, std::vector<RenameRow>{}));
    EXPECT_EQ(db_->current_generation(), before);
    // Samples 1 and 2 swap paths, which works only if neither is deleted as the holder of the
    // other's new path. Sample 4 is deleted to make room for 3.
    ASSERT_TRUE(rename_sample_rows(
        *db_, std::vector<RenameRow>{
                  {"/lib/2.wav", 1, "Two"}, {"/lib/1.wav", 2, "One"}, {"/lib/new.wav", 3, "new"}}));
    EXPECT_EQ(
        text_of(*db_, "SELECT group_concat(id || ':' || path || ':' || name, ' ') FROM samples"),
        "1:/lib/2.wav:Two 2:/lib/1.wav:One 3:/lib/new.wav:new");
    EXPECT_EQ(db_->current_generation(), before + 1);
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 2"),
              "one lib oneshot one shot c 8b wav");
}

TEST_F(SampleEditsTest, FavouritesPlaysAndSourceList) {
    ASSERT_TRUE(write_favorite(*db_, std::vector<std::int64_t>{1, 3, 999}, true));
    ASSERT_TRUE(write_favorite(*db_, std::vector<std::int64_t>{}, false));
    // Samples 1 and 3 are marked; 999 adds nothing, and the empty list clears nothing.
    EXPECT_EQ(count(*db_, "SELECT SUM(favorite) FROM samples"), 2);
    // Only the rows named change, however the list repeats or names rows that are not.
    ASSERT_TRUE(write_favorite(
        *db_, std::vector<std::int64_t>{3, 3, -5, std::numeric_limits<std::int64_t>::max()},
        false));
    EXPECT_EQ(text_of(*db_, "SELECT group_concat(id) FROM samples WHERE favorite = 1"), "1");
    ASSERT_TRUE(record_play(*db_, 2));
    // A play of an unknown id is no error.
    ASSERT_TRUE(record_play(*db_, 999));
    EXPECT_EQ(count(*db_, "SELECT play_count FROM samples WHERE id = 2"), 1);
    EXPECT_GE(count(*db_, "SELECT last_played FROM samples WHERE id = 2"), 1);
    auto list = samples_of_source(*db_, 1);
    ASSERT_TRUE(list);
    std::vector<std::int64_t> ids;
    for (const auto& s : *list)
        ids.push_back(s.id);
    // Sample 3 was added at 20 and comes first; 1 and 2 share 10, so the higher id leads.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));
}

TEST_F(SampleEditsTest, Collections) {
    std::vector<std::int64_t> ids;
    for (const char* name : {"cherry", "Banana", "apple"}) {
        auto id = insert_collection(*db_, name, "red");
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    ASSERT_TRUE(insert_collection_items(*db_, ids[0], std::vector<std::int64_t>{1, 2}));
    // A known time makes the next step telling: adding sample 1 again must leave it at 5.
    exec(*db_, "UPDATE collection_items SET added_at = 5");
    ASSERT_TRUE(insert_collection_items(*db_, ids[0], std::vector<std::int64_t>{1}));
    EXPECT_EQ(count(*db_, "SELECT added_at FROM collection_items WHERE sample_id = 1"), 5);
    // Sample 3 exists but 999 does not, so the whole call fails and 3 must not stay behind.
    auto bad = insert_collection_items(*db_, ids[1], std::vector<std::int64_t>{3, 999});
    ASSERT_FALSE(bad);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM collection_items WHERE collection_id = "
                              + std::to_string(ids[1])),
              0);
    ASSERT_TRUE(delete_collection_items(*db_, ids[0], std::vector<std::int64_t>{2, 999}));
    auto of = collections_of_sample(*db_, 1);
    ASSERT_TRUE(of);
    EXPECT_EQ(*of, std::vector<std::int64_t>{ids[0]});

    ASSERT_TRUE(update_collection_row(*db_, ids[2], std::string("Apple"), std::nullopt));
    // Makes any update of the colour fail, so the next call shows that a new name is not kept when
    // the colour is refused. A temp trigger works only on the connection that created it.
    exec(*db_,
         "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF color ON collections BEGIN"
         " SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_FALSE(update_collection_row(*db_, ids[2], std::string("avocado"), std::string("blue")));
    auto list = load_collections(*db_);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // The list goes by name: Apple was inserted last and comes first.
    EXPECT_EQ((*list)[0], (records::Collection{ids[2], "Apple", "red", 0}));  // unchanged
    EXPECT_EQ((*list)[1].name, "Banana");
    // This is cherry, left with sample 1 after 2 was removed.
    EXPECT_EQ((*list)[2].count, 1);
    ASSERT_TRUE(delete_collection_row(*db_, ids[0]));
    // Deleting a collection takes its items along but leaves the samples.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM collection_items"), 0);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples"), 3);
}

}  // namespace
}  // namespace vesk::db
