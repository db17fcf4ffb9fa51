/*
 * Exercises the sample row functions on a temporary library with two sources, along with the words
 * of the full-text index. The tests put files in through upsert_scanned_samples, change rows with
 * plain SQL where a state such as a finished analysis is needed, call the function under test, and
 * read the tables back. Several checks pack columns into one number or string, so that a single
 * comparison covers them all. The generation counter is compared before and after, to show which
 * calls announce a change.
 */
#include "db/scanned_files.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/index_text.hpp"
#include "db/sample_queries.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::count;
using testing::exec;

std::string fts_of(Db& db, std::int64_t id) {
    auto r = db.reader.lock()->query_optional("SELECT text FROM samples_fts WHERE rowid = ?",
                                              std::vector<SqlValue>{sql_int(id)},
                                              [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << r.error().message;
    return r && *r ? **r : std::string("<none>");
}

ScannedFile file(std::string dir, std::string name, std::string ext, std::int64_t size = 100) {
    ScannedFile f;
    // The path is built first, because the lines below move dir, name and ext away. An empty dir
    // adds no slash: file("", "d", "wav") gives "/lib/d.wav".
    f.path = "/lib/" + (dir.empty() ? "" : dir + "/") + name + "." + ext;
    f.dir = std::move(dir);
    f.name = std::move(name);
    f.ext = std::move(ext);
    f.size = size;
    f.mtime = 1000;
    return f;
}

// Each test gets its own library with source 1 at "/lib", where file() places its paths, and
// source 2 as a second owner for rows that clash or move.
class ScannedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'My Pack', 1),"
             " (2, '/other', 'Other', 1)");
    }

    // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with the
    // failure recorded.
    void upsert(const std::vector<ScannedFile>& files) {
        auto r = upsert_scanned_samples(*db_, 1, "My Pack", files);
        ASSERT_TRUE(r) << r.error().message;
    }

    // -1 stands in for a missing row, so that a failed lookup is reported without reading an empty
    // optional.
    std::int64_t id_of(const std::string& path) {
        auto id = sample_id_for_path(*db_, path);
        EXPECT_TRUE(id && *id) << path;
        return id && *id ? **id : -1;
    }

    // Members are destroyed in reverse order, so db_ lets go of the library before the folder
    // object goes.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
};

// The words come in a fixed order: name, folders, source, category, tags, kind, key, Camelot code,
// extension. Mode 1 with pitch class 9 is A minor, hence "am 8a".
TEST(IndexText, WordsInOrderWithKindKeyAndCamelot) {
    meta::ResolvedMetadata m;
    m.category = "Kick";
    m.auto_tags = {"punchy"};
    m.kind = 0;
    m.key_mode = 1;
    m.key_pc = 9;
    EXPECT_EQ(fts_text("My Pack", "Drums/Kicks", "Big Kick", "wav", m),
              "big kick drums kicks my pack kick punchy oneshot one shot am 8a wav");

    struct Case {
        std::uint8_t kind, mode, pc;
        const char* tail;  // the words after the category and tags
    };
    // Name, folder and source are empty here, so the whole text is the tail. Pitch class 1 is
    // written "db" as a major key but "c#" as a root note.
    const Case cases[] = {
        {1, 0, 0, "loop c 8b x"},           // C major
        {2, 2, 1, "midi c# x"},             // a root note has no Camelot word
        {0, 255, 0, "oneshot one shot x"},  // no key
        {1, 0, 1, "loop db 3b x"},
    };
    for (const Case& c : cases) {
        meta::ResolvedMetadata k;
        k.kind = c.kind;
        k.key_mode = c.mode;
        k.key_pc = c.pc;
        EXPECT_EQ(fts_text("", "", "", "x", k), c.tail);
    }
}

// Three files in one batch raise the generation once, not three times. In the tempo check, 2100
// stands for kind 2, tempo source 1 and tempo 120: 2 * 1000 + 1 * 100 + 120 - 120. The final match
// finds "oneshot", a word that comes from the sample's kind and not from its file name.
TEST_F(ScannedFilesTest, NewFilesGetRowsAndIndexTexts) {
    const std::uint64_t before = db_->current_generation();
    upsert({file("Drums", "Kick 01", "wav"), file("", "Chords 120bpm", "mid"),
            file("", "Other 120bpm", "MID")});
    EXPECT_EQ(db_->current_generation(), before + 1);
    EXPECT_EQ(count(*db_,
                    "SELECT COUNT(*) FROM samples WHERE status = 0 AND user_tags = ','"
                    " AND source_id = 1"),
              3);
    const std::int64_t kick = id_of("/lib/Drums/Kick 01.wav");
    EXPECT_EQ(fts_of(*db_, kick).find(" |user| "), std::string::npos);
    EXPECT_NE(fts_of(*db_, kick).find("kick 01 drums my pack"), std::string::npos);
    // Only the exact extensions "mid" and "midi" are MIDI files, with the name's tempo.
    EXPECT_EQ(count(*db_,
                    "SELECT kind * 1000 + bpm_source * 100 + CAST(bpm AS INTEGER) - 120"
                    " FROM samples WHERE ext = 'mid'"),
              2100);
    EXPECT_EQ(count(*db_,
                    "SELECT COUNT(*) FROM samples WHERE ext = 'MID' AND kind != 2"
                    " AND bpm IS NULL"),
              1);
    // The index text is what the search box matches.
    EXPECT_EQ(
        count(*db_, "SELECT rowid FROM samples_fts WHERE samples_fts MATCH 'kick AND oneshot'"),
        kick);
}

TEST_F(ScannedFilesTest, RescanKeepsTheUsersValuesAndSetsTheFileWaiting) {
    upsert({file("", "Loop Wet", "wav"), file("", "Loop Dry", "wav"), file("", "Loop Fog", "wav")});
    const std::int64_t a = id_of("/lib/Loop Wet.wav");
    const std::int64_t b = id_of("/lib/Loop Dry.wav");
    const std::int64_t c = id_of("/lib/Loop Fog.wav");
    // The first update gives all three rows the look of a finished analysis, so that reset columns
    // can be told from kept ones. For the first sample, a tempo of 0 and a key of -1 mean that the
    // user cleared them; the second has both set, and the third has neither.
    exec(*db_, "UPDATE samples SET status = 1, analysis_version = 9, duration = 4.0, created = 77,"
               " rhythm = '{}', sample_rate = 44100, added_at = 5;"
               "UPDATE samples SET user_bpm = 0, user_key_pc = -1, favorite = 1, play_count = 3,"
               " user_tags = ',warm,' WHERE id = " + std::to_string(a) + ";"
               "UPDATE samples SET user_bpm = 124.5, user_key_pc = 9, user_key_mode = 1 WHERE id = " +
               std::to_string(b) + ";"
               "INSERT INTO collections (id, name, color, created_at) VALUES (1, 'c', 'red', 1);"
               "INSERT INTO collection_items VALUES (1, " + std::to_string(a) + ", 1);");

    auto rows = source_file_rows(*db_, 1, std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // The fields are id, size, mtime and created; 100 and 1000 come from file().
    EXPECT_EQ(rows->at("/lib/Loop Fog.wav"), (StoredFileRow{c, 100, 1000, 77}));

    ScannedFile changed_a = file("", "Loop Wet", "wav", 200);
    changed_a.existing_id = a;  // no creation time known: the stored one stays
    ScannedFile changed_b = file("", "Loop Dry", "wav", 300);
    changed_b.existing_id = b;
    changed_b.created = 99;
    upsert({changed_a, changed_b, file("", "Loop Sun", "wav")});  // C is unchanged

    struct Expect {
        std::int64_t id;
        const char* columns;
    };
    // The fields are size, status, duration, tempo source, tempo, key pitch class, key mode, key
    // source, favorite, play count, added_at, created, user tags, sample rate and analysis
    // version. A NULL duration shows as 1, and a NULL tempo or key as nothing. The first row
    // therefore has source 4 for both tempo and key, with the values themselves empty.
    const Expect expected[] = {
        {a, "200|0|1|4||||4|1|3|5|77|,warm,|44100|9"},
        {b, "300|0|1|4|124.5|9|1|4|0|0|5|99|,|44100|9"},
        {c, "100|1|4.0|0||||0|0|0|5|77|,|44100|9"},
    };
    for (const Expect& e : expected) {
        auto r = db_->reader.lock()->query_row(
            "SELECT size || '|' || status || '|' || COALESCE(duration, 1) || '|' || bpm_source ||"
            " '|' || COALESCE(bpm, '') || '|' || COALESCE(key_pc, '') || '|' ||"
            " COALESCE(key_mode, '') || '|' || key_source || '|' || favorite || '|' ||"
            " play_count || '|' || added_at || '|' || created || '|' || user_tags || '|' ||"
            " sample_rate || '|' || analysis_version FROM samples WHERE id = ?",
            std::vector<SqlValue>{sql_int(e.id)}, [](const Row& row) { return row.text(0); });
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, e.columns) << e.id;
    }
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE rhythm IS NULL"), 3);  // a, b, D
    // The item survives because a rescan updates the row in place and keeps its id.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM collection_items"), 1);
    EXPECT_NE(fts_of(*db_, a).find(" |user| warm"), std::string::npos);
    EXPECT_NE(fts_of(*db_, b).find("am 8a wav"), std::string::npos);
    // One text for each of the four samples: the rewritten ones replaced their old text and didn't
    // add a second.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples_fts"), 4);
}

TEST_F(ScannedFilesTest, ANewFileWhosePathIsTakenIsSkippedAndTheBatchGoesOn) {
    // The path lies under "/lib" but the row belongs to source 2, as when one source's folder is
    // inside another.
    exec(*db_,
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at,"
         " status) VALUES (50, 2, '/lib/Kick.wav', '', 'Kick', 'wav', 7, 7, 1, 1);"
         "INSERT INTO samples_fts (rowid, text) VALUES (50, 'other row');");
    // The taken path sits in the middle, so the row for "Hat" proves that the loop went on after
    // the skip.
    upsert({file("", "Snare", "wav"), file("", "Kick", "wav"), file("", "Hat", "wav")});
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE source_id = 1"), 2);
    // 71 is size 7 and status 1, the values from the insert above, so the skipped file changed
    // nothing.
    EXPECT_EQ(count(*db_, "SELECT size * 10 + status FROM samples WHERE id = 50"), 71);
    EXPECT_EQ(fts_of(*db_, 50), "other row");
    // Row 50 plus "Snare" and "Hat"; the skipped file left no text behind.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples_fts"), 3);
}

TEST_F(ScannedFilesTest, AFailedBatchStoresNothing) {
    upsert({file("", "Kept", "wav")});
    const std::uint64_t before = db_->current_generation();
    ScannedFile gone = file("", "Gone", "wav");
    gone.existing_id = 999;  // deleted meanwhile
    auto r = upsert_scanned_samples(*db_, 1, "My Pack",
                                    std::vector<ScannedFile>{file("", "New", "wav"), gone});
    // "New" comes before the failing entry and has been inserted by then, so the counts of 1 below
    // show a real rollback and not merely an early stop.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Query returned no rows");
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples"), 1);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples_fts"), 1);
    EXPECT_EQ(db_->current_generation(), before);
    // Autocommit is on again only when no transaction is left open on the writer, which later
    // calls need to begin their own.
    EXPECT_TRUE(db_->writer.lock()->autocommit());
}

// A word typed as a file name writes it finds that file: the index cuts names between
// digits and letters, and so does the search box.
TEST_F(ScannedFilesTest, WordsWrittenAsNamesFindTheirFiles) {
    upsert({file("Vol2", "Kick 124bpm", "wav"), file("", "808kick Hard", "wav"),
            file("", "Pad Am7", "wav"), file("", "Lead am7", "wav"), file("", "Bass 808s", "wav"),
            file("", "Kick 125 bpm", "wav")});
    // The second "kick" is the category and "loop" the kind; "124bpm" and "Vol2" are each cut in
    // two.
    EXPECT_EQ(fts_of(*db_, id_of("/lib/Vol2/Kick 124bpm.wav")),
              "kick 124 bpm vol 2 my pack kick loop wav");
    // The first 14 characters cover just the words of the name, with the space after "hard".
    EXPECT_EQ(fts_of(*db_, id_of("/lib/808kick Hard.wav")).substr(0, 14), "808 kick hard ");

    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // "808" also finds "Bass 808s", while "808s" leaves out "808kick Hard". The last case excludes
    // a word: of the three files with "kick", the one at 124 bpm drops out.
    const Case cases[] = {
        {"124bpm", {"Kick 124bpm"}},
        {"124BPM kick", {"Kick 124bpm"}},
        {"vol2", {"Kick 124bpm"}},
        {"808kick", {"808kick Hard"}},
        {"808", {"808kick Hard", "Bass 808s"}},
        {"808s", {"Bass 808s"}},
        {"am7", {"Pad Am7", "Lead am7"}},  // the index keeps Am7 whole, cuts am7
        {"Am7", {"Pad Am7", "Lead am7"}},
        {"125bpm", {"Kick 125 bpm"}},
        {"kick -124bpm", {"808kick Hard", "Kick 125 bpm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        records::QueryRequest r;
        r.filters.text = c.text;
        r.sort = "name";
        auto page = query_sample_page(*db_, r);
        ASSERT_TRUE(page) << page.error().message;
        std::vector<std::string> names;
        for (const auto& row : page->rows)
            names.push_back(row.name);
        std::vector<std::string> expected = c.names;
        // Both lists are sorted, so the test compares which files are found and not the order of
        // the page.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

TEST_F(ScannedFilesTest, ScopesAndFolders) {
    upsert({file("Drums", "a", "wav"), file("Drums/Kicks", "b", "wav"),
            file("Drumsets", "c", "wav"), file("", "d", "wav")});
    struct Case {
        PathScope scope;
        std::int64_t rows;  // what source_file_rows sees
        std::int64_t deleted;
    };
    // In the first case only the path can match, since no folder is called "d.wav". In the second,
    // "Drums" takes its subfolder too but leaves "Drumsets" alone.
    const Case cases[] = {
        {{"/lib/d.wav", "d.wav"}, 1, 1},
        {{"/lib/Drums", "Drums"}, 2, 2},
        {{"/lib", ""}, 1, 1},  // the whole source: Drumsets is all that is left
    };
    // The cases share one library and each deletes what it matched, so their order matters: four
    // rows, then three, then one.
    for (const Case& c : cases) {
        auto rows = source_file_rows(*db_, 1, c.scope);
        ASSERT_TRUE(rows);
        EXPECT_EQ(static_cast<std::int64_t>(rows->size()), c.rows) << c.scope.dir;
        const std::uint64_t before = db_->current_generation();
        auto deleted = delete_samples_in_scope(*db_, 1, c.scope);
        ASSERT_TRUE(deleted);
        EXPECT_EQ(*deleted, c.deleted) << c.scope.dir;
        // Each delete counts as one change, however many rows it removes.
        EXPECT_EQ(db_->current_generation(), before + 1);
    }
    // Puts the three foldered files back, as the last case emptied the source.
    upsert(
        {file("Drums", "a", "wav"), file("Drums/Kicks", "b", "wav"), file("Drumsets", "c", "wav")});
    auto in_dir = delete_samples_in_dir(*db_, 1, "Drums");
    ASSERT_TRUE(in_dir);
    EXPECT_EQ(*in_dir, 2);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples_fts"), 1);  // the trigger
}

TEST_F(ScannedFilesTest, LookupsMovesDeletesAndCreationTimes) {
    upsert({file("", "alpha", "wav"), file("", "bravo", "wav"), file("", "charlie", "wav")});
    const std::int64_t a = id_of("/lib/alpha.wav"), b = id_of("/lib/bravo.wav"),
                       c = id_of("/lib/charlie.wav");
    // The unknown path is left out without an error, and the ids follow the order of the request,
    // not that of the rows.
    auto ids = lookup_ids_for_paths(
        *db_, std::vector<std::string>{"/lib/charlie.wav", "/nope", "/lib/alpha.wav"});
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{c, a}));

    exec(*db_, "UPDATE samples SET favorite = 1, status = 1 WHERE id = " + std::to_string(a));
    // The target path belongs to "bravo", whose row must make way. The folder and name differ from
    // the path on purpose: they are stored as given and not derived from it.
    ASSERT_TRUE(move_sample_row(*db_, a, 2, "/lib/bravo.wav", "Saved", "Take One", 5, 6));
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE path = '/lib/bravo.wav'"), 1);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE id = " + std::to_string(b)), 0);
    // 211 is source 2, favorite 1 and status 1: the source changed while the user's mark and the
    // analysis status stayed.
    EXPECT_EQ(count(*db_, "SELECT source_id * 100 + favorite * 10 + status FROM samples WHERE id = "
                              + std::to_string(a)),
              211);
    // "other" is the name of source 2, so the text was rebuilt for the new source as well as for
    // the new name and folder.
    EXPECT_EQ(fts_of(*db_, a), "take one saved other oneshot one shot wav");

    const std::vector<std::pair<std::int64_t, std::int64_t>> times{{c, 1234}};
    ASSERT_TRUE(store_created_times(*db_, times));
    EXPECT_EQ(count(*db_, "SELECT created FROM samples WHERE id = " + std::to_string(c)), 1234);

    const std::uint64_t before = db_->current_generation();
    ASSERT_TRUE(delete_samples(*db_, std::vector<std::int64_t>{}));
    EXPECT_EQ(db_->current_generation(), before + 1);
    // 999 has no row and is ignored. Only the moved sample is left, since the move already removed
    // "bravo".
    ASSERT_TRUE(delete_samples(*db_, std::vector<std::int64_t>{c, 999}));
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples"), 1);
}

TEST_F(ScannedFilesTest, NoCreationTimesDoNotWaitForTheWriter) {
    // Holding the writer here makes any attempt by the other thread to lock it wait.
    auto held = db_->writer.lock();
    // std::launch::async forces a separate thread; a deferred task would not start during wait_for
    // and could never be reported as ready.
    auto done = std::async(std::launch::async, [&] {
        return store_created_times(*db_, std::vector<std::pair<std::int64_t, std::int64_t>>{});
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace vesk::db
