/*
 * These tests drive the analysis queue from both ends, the list of rows that still need analysing
 * and the storing of finished outcomes, against a real library opened in a temporary directory. A
 * test inserts sample rows, reads a row as a job, builds an outcome that carries the job's path,
 * size and mtime, and stores it. The job is a snapshot, so edits made between reading it and
 * storing its outcome play the part of changes during analysis. Results are checked through SQL
 * that joins many columns into one string. The ids that store() returns are those handed back for
 * another attempt.
 */
#include "db/analysis_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/scanned_files.hpp"
#include "db/schema.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::count;
using testing::exec;

// Row::text() accepts only text values, so callers join numbers with || to get text out of them.
// One NULL operand would make the whole joined value NULL and fail here, hence the COALESCE around
// columns that may be empty.
std::string text_of(Db& db, const std::string& sql) {
    auto r = db.reader.lock()->query_row(sql, {}, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << r.error().message << "\n" << sql;
    // The failure above does not end the test, so a marker that no expected string equals is
    // returned in place of a value.
    return r ? *r : std::string("<error>");
}

class AnalysisQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use db_
        // without checking it.
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        // Three sources cover the cases the queue tells apart: 1 is plain, 2 is offline and 3 is
        // hidden. Samples refer to them by these ids.
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
             "INSERT INTO sources (id, path, name, added_at, online) VALUES (2, '/off', 'Off', 1, "
             "0);"
             "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (3, '/t', 'Takes', 1, "
             "1);");
    }

    // A waiting row with its full-text row, as the scan leaves it.
    void add_row(std::int64_t id, const std::string& name, const std::string& ext = "wav",
                 std::int64_t source = 1) {
        // Values are pasted into the SQL unescaped, so a name must not contain a single quote. The
        // path starts with /lib/ whatever the source, and size 10 and mtime 20 are what later
        // expectations count on.
        exec(*db_, "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
                   " VALUES (" + std::to_string(id) + ", " + std::to_string(source) + ", '/lib/" +
                       name + "." + ext + "', 'Loops', '" + name + "', '" + ext + "', 10, 20, 1);"
                   "INSERT INTO samples_fts (rowid, text) VALUES (" + std::to_string(id) +
                       ", 'scan text');");
    }

    // Reads the row as it is now. The result holds an optional, so both layers are checked: a
    // failed query and an id without a row each fail the test and give an empty job.
    AnalysisJob job(std::int64_t id) {
        auto j = analysis_job_row(*db_, id);
        EXPECT_TRUE(j && *j) << id;
        return j && *j ? **j : AnalysisJob{};
    }

    // Path, size and mtime are copied from the job because store_analysis compares them with the
    // row. The values themselves are arbitrary but distinct, so that a column written from the
    // wrong field shows up in the joined strings.
    static AnalysisOutcome audio_outcome(const AnalysisJob& j) {
        AnalysisOutcome o;
        o.id = j.id;
        o.path = j.path;
        o.size = j.size;
        o.mtime = j.mtime;
        o.metadata.bpm = 128.0;
        o.metadata.bpm_source = meta::kSourceAudio;
        o.metadata.key_mode = 1;
        o.metadata.key_pc = 9;
        o.metadata.key_source = meta::kSourceAudio;
        o.metadata.kind = meta::kKindLoop;
        o.metadata.category = "Drums";
        o.metadata.auto_tags = {"dark"};
        o.metadata.rhythm = records::Rhythm{0.1, 0.5, 0, 4, 2};
        AudioValues a;
        a.duration_s = 8.0;
        a.sample_rate = 44100;
        a.channels = 2;
        a.bit_depth = 24;
        a.peak_db = -1.0;
        a.loudness_lufs = -9.0;
        a.peaks = Blob(512, 7);
        a.features = std::vector<float>(61, 0.25f);
        o.result = a;
        o.index_text = "outcome text";
        return o;
    }

    // Returns the ids handed back. An error yields {-1} instead of an empty list, so a check that
    // nothing came back fails as well.
    std::vector<std::int64_t> store(const std::vector<AnalysisOutcome>& outcomes) {
        auto r = store_analysis(*db_, outcomes);
        EXPECT_TRUE(r) << r.error().message;
        return r ? *r : std::vector<std::int64_t>{-1};
    }

    // Declared before db_ and so destroyed after it: the fixture lets go of the library while its
    // directory still exists.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
};

TEST_F(AnalysisQueueTest, PendingPredicateTable) {
    struct Case {
        std::int64_t kind, status, version;
        bool pending;
    };
    // Ids follow the order of the table, from 1 to 10. Status 0 is pending whatever the version
    // says, as rows 1 and 10 show. For the others the version decides, with separate limits per
    // kind and status: a failed audio row is pending at version 2 but not at 3, a failed MIDI row
    // at 0 but not at 1.
    const Case cases[] = {
        {0, 0, 9, true},  {1, 1, 8, true},  {0, 1, kAudioAnalysisVersion, false},
        {1, 2, 2, true},  {0, 2, 3, false}, {2, 1, 0, true},
        {2, 1, 1, false}, {2, 2, 0, true},  {2, 2, 1, false},
        {2, 0, 5, true},
    };
    std::vector<std::int64_t> want_pending;
    std::int64_t id = 0;
    for (const Case& c : cases) {
        ++id;
        add_row(id, "s" + std::to_string(id));
        exec(*db_, "UPDATE samples SET kind = " + std::to_string(c.kind)
                       + ", status = " + std::to_string(c.status) + ", analysis_version = "
                       + std::to_string(c.version) + " WHERE id = " + std::to_string(id));
        if (c.pending)
            want_pending.push_back(id);
    }
    // Without a source id the jobs of all online sources are listed.
    auto jobs = pending_analysis_jobs(*db_, std::nullopt);
    ASSERT_TRUE(jobs) << jobs.error().message;
    std::vector<std::int64_t> got;
    for (const auto& j : *jobs)
        got.push_back(j.id);
    // Waiting first, then re-analyses, then failure retries, each by id.
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, 10, 2, 6, 4, 8}));
    // The order was checked above. Sorting now allows a comparison with want_pending, which was
    // gathered in id order, so the hand-written list and the table's flags confirm each other.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want_pending);
    // Index 2 is row 2, analysed before at an older version. Index 0 is row 1, which was still
    // waiting.
    EXPECT_TRUE((*jobs)[2].reanalysis);
    EXPECT_FALSE((*jobs)[0].reanalysis);
    EXPECT_EQ((*jobs)[0],
              (AnalysisJob{1, "/lib/s1.wav", "Loops", "s1", "wav", "Lib", false, 10, 20}));
}

TEST_F(AnalysisQueueTest, PendingJobsOfOnlineSourcesHiddenIncluded) {
    add_row(1, "a");
    add_row(2, "b", "wav", 2);
    add_row(3, "c", "wav", 3);
    auto all = pending_analysis_jobs(*db_, std::nullopt);
    ASSERT_TRUE(all);
    // Row 2 belongs to the offline source and is left out, while row 3 stays although its source
    // is hidden.
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].source_name, "Takes");
    auto takes = pending_analysis_jobs(*db_, 3);
    ASSERT_TRUE(takes);
    ASSERT_EQ(takes->size(), 1u);
    EXPECT_EQ((*takes)[0].id, 3);
    // An unknown id is not an error: the call succeeds with an empty optional.
    auto none = analysis_job_row(*db_, 99);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(AnalysisQueueTest, AudioResultIsStoredWithItsIndexText) {
    add_row(1, "Beat");
    exec(*db_, "UPDATE samples SET user_tags = ',mine,' WHERE id = 1");
    // Taken right before the store, so that the check below proves one stored batch raises the
    // generation by exactly one.
    const std::uint64_t before = db_->current_generation();
    EXPECT_TRUE(store({audio_outcome(job(1))}).empty());
    EXPECT_EQ(db_->current_generation(), before + 1);
    // Some expected parts are derived: 61 floats of 4 bytes make the 244 bytes of features, the
    // tag list {"dark"} is stored with a comma on both sides, and beats stays NULL, shown as n.
    EXPECT_EQ(text_of(*db_,
                      "SELECT duration || '|' || sample_rate || '|' || channels || '|' || bit_depth"
                      " || '|' || bpm || '|' || bpm_source || '|' || key_pc || '|' || key_mode ||"
                      " '|' || key_source || '|' || kind || '|' || category || '|' || auto_tags ||"
                      " '|' || peak_db || '|' || loudness || '|' || (SELECT length(peaks) FROM"
                      " sample_waveforms WHERE sample_id = id) || '|' || (SELECT length(features)"
                      " FROM sample_features WHERE sample_id = id) || '|' || COALESCE(beats, 'n')"
                      " || '|' || rhythm || '|' ||"
                      " analysis_version || '|' || status FROM samples WHERE id = 1"),
              "8.0|44100|2|24|128.0|3|9|1|3|1|Drums|,dark,|-1.0|-9.0|512|244|n|"
              "{\"firstBeat\":0.1,\"beatSeconds\":0.5,\"downbeat\":0,\"barBeats\":4,"
              "\"subdivision\":2}|"
                  + std::to_string(kAudioAnalysisVersion) + "|1");
    // The row has no overriding edits, so the outcome's own index text is kept, and the user's tag
    // is added behind a |user| mark.
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 1"),
              "outcome text |user| mine");
    // The stored row now carries the current audio version with status 1, which takes it off the
    // queue.
    auto jobs = pending_analysis_jobs(*db_, std::nullopt);
    ASSERT_TRUE(jobs);
    EXPECT_TRUE(jobs->empty());
}

TEST_F(AnalysisQueueTest, UserEditsDuringAnalysisWin) {
    add_row(1, "Beat");
    add_row(2, "Tune", "mid");
    // Both jobs are read before the user's edits are written, so their outcomes know nothing of
    // them.
    const AnalysisJob j1 = job(1);
    const AnalysisJob j2 = job(2);
    // Committed while the files were being analysed.
    exec(*db_,
         "UPDATE samples SET user_bpm = 90, bpm = 90, bpm_source = 4 WHERE id = 1;"
         "UPDATE samples SET user_bpm = 120 WHERE id = 2;");
    // The outcome claims 100 BPM from the name and a length of 9.5 s, both of which the user's
    // tempo must replace.
    AnalysisOutcome midi;
    midi.id = j2.id;
    midi.path = j2.path;
    midi.size = j2.size;
    midi.mtime = j2.mtime;
    midi.metadata.kind = meta::kKindMidi;
    midi.metadata.bpm = 100.0;
    midi.metadata.bpm_source = meta::kSourceName;
    midi.result = MidiValues{Blob{1, 2, 3}, 9.5, 8.0, 4.0};
    midi.index_text = "stale";
    EXPECT_TRUE(store({audio_outcome(j1), midi}).empty());
    // The tempo keeps the user's 90 and source 4, while the key, which the user did not touch,
    // comes from the analysis. The override works field by field.
    EXPECT_EQ(text_of(*db_,
                      "SELECT bpm || '|' || bpm_source || '|' || key_pc || '|' || key_source"
                      " FROM samples WHERE id = 1"),
              "90.0|4|9|3");
    // The override makes the index text come from the row, with the user's tempo.
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 1"),
              "beat loops lib drums dark loop am 8a wav");
    // 8 beats at the user's 120 BPM last 4 s.
    EXPECT_EQ(text_of(*db_,
                      "SELECT duration || '|' || bpm || '|' || kind || '|' || (SELECT length(roll)"
                      " FROM sample_rolls WHERE sample_id = id) ||"
                      " '|' || COALESCE(sample_rate, 'n') || '|' || analysis_version FROM"
                      " samples WHERE id = 2"),
              "4.0|120.0|2|3|n|1");
    // A user tempo of 0 means no tempo: bpm becomes NULL with the user still as its source, not
    // the outcome's 100. With no tempo to convert 8 beats, the duration falls back to the 9.5 s of
    // the outcome.
    exec(*db_, "UPDATE samples SET user_bpm = 0, status = 0 WHERE id = 2");
    EXPECT_TRUE(store({midi}).empty());
    EXPECT_EQ(text_of(*db_,
                      "SELECT duration || '|' || COALESCE(bpm, 'n') || '|' || bpm_source FROM"
                      " samples WHERE id = 2"),
              "9.5|n|4");
}

TEST_F(AnalysisQueueTest, AFileChangedOrMovedDuringAnalysisIsHandedBack) {
    add_row(1, "Changed");
    add_row(2, "MovedFail");
    add_row(3, "Deleted");
    add_row(4, "MovedOk");
    add_row(5, "Fails");
    add_row(6, "FailsChanged");
    // All snapshots are taken first, so each change below happens behind the back of its outcome.
    const AnalysisJob j1 = job(1), j2 = job(2), j3 = job(3), j4 = job(4), j5 = job(5), j6 = job(6);
    // A rescan saw new content; another file got a new path; one row went.
    ASSERT_TRUE(
        upsert_scanned_samples(*db_, 1, "Lib",
                               std::vector<ScannedFile>{ScannedFile{
                                   std::nullopt, 1, j1.path, "Loops", "Changed", "wav", 11, 21}}));
    // Rows 2 and 4 change only their path and keep size and mtime, so they count as moved. Row 6
    // keeps its path but gets a new mtime, so it counts as changed.
    exec(*db_,
         "UPDATE samples SET path = '/lib/elsewhere.wav' WHERE id IN (2);"
         "UPDATE samples SET path = '/lib/Loops/New Name.wav', name = 'New Name' WHERE id = 4;"
         "DELETE FROM samples WHERE id = 3;"
         "UPDATE samples SET mtime = 30, status = 0 WHERE id = 6;");
    // Builds a failed outcome for the job, with the same identity fields as a successful one.
    auto failed = [](const AnalysisJob& j) {
        AnalysisOutcome o;
        o.id = j.id;
        o.path = j.path;
        o.size = j.size;
        o.mtime = j.mtime;
        o.result = AnalysisFailed{"unsupported file"};
        return o;
    };
    const std::vector<std::int64_t> back = store({audio_outcome(j1), failed(j2), audio_outcome(j3),
                                                  audio_outcome(j4), failed(j5), failed(j6)});
    // Changed content returns the id whether the analysis worked (1) or failed (6). A move returns
    // it only after a failure (2), since a good result still fits the moved file (4). The deleted
    // row 3 is dropped without being handed back, and 5 is stored as a plain failure.
    EXPECT_EQ(back, (std::vector<std::int64_t>{1, 2, 6}));
    // Handed-back rows stay at status 0 and version 0 and so remain pending. Row 5 gets status 2
    // with version 3, the very pair the predicate table lists as not pending.
    EXPECT_EQ(text_of(*db_,
                      "SELECT group_concat(id || ':' || status || ':' || analysis_version, ' ')"
                      " FROM (SELECT * FROM samples ORDER BY id)"),
              "1:0:0 2:0:0 4:1:" + std::to_string(kAudioAnalysisVersion) + " 5:2:3 6:0:0");
    // A result whose row only moved is stored, its index text from the current names.
    EXPECT_EQ(text_of(*db_, "SELECT text FROM samples_fts WHERE rowid = 4"),
              "new name loops lib drums dark loop am 8a wav");
    // A handed-back id is read again with the row's current file.
    EXPECT_EQ(job(1).size, 11);
    // Failures retried only by a later version.
    EXPECT_EQ(
        count(*db_, "SELECT COUNT(*) FROM samples_fts WHERE rowid = 5 AND text = 'scan text'"), 1);
}

TEST_F(AnalysisQueueTest, FailuresMidiVersionsAndMissingFeatures) {
    add_row(1, "Song", "mid");
    add_row(2, "NoFeatures");
    // The kind has to be set by hand, because add_row writes only the extension and the pending
    // check goes by kind.
    exec(*db_, "UPDATE samples SET kind = 2 WHERE id = 1");
    AnalysisOutcome f;
    const AnalysisJob j1 = job(1);
    f.id = j1.id;
    f.path = j1.path;
    f.size = j1.size;
    f.mtime = j1.mtime;
    f.result = AnalysisFailed{"bad"};
    AnalysisOutcome o = audio_outcome(job(2));
    // Features and rhythm are optional in an outcome. Their absence must neither fail the store
    // nor leave the row queued.
    std::get<AudioValues>(o.result).features.reset();
    o.metadata.rhythm.reset();
    EXPECT_TRUE(store({f, o}).empty());
    // The failed MIDI row is marked with version 1 where a failed audio row gets 3. Row 2 counts
    // as analysed, with no feature row and a NULL rhythm.
    EXPECT_EQ(
        text_of(*db_,
                "SELECT group_concat(id || ':' || status || ':' || analysis_version || ':'"
                " || COALESCE((SELECT length(features) FROM sample_features f WHERE f.sample_id"
                " = samples.id), 'n') || ':' || COALESCE(rhythm, 'n'), ' ')"
                " FROM samples"),
        "1:2:1:n:n 2:1:" + std::to_string(kAudioAnalysisVersion) + ":n:n");
    // Neither row comes back: a failure at its current version is final, and missing features do
    // not ask for another run.
    auto jobs = pending_analysis_jobs(*db_, std::nullopt);
    ASSERT_TRUE(jobs);
    EXPECT_TRUE(jobs->empty());
}

TEST_F(AnalysisQueueTest, ASecondOutcomeFailingLeavesTheFirstUnstored) {
    add_row(1, "One");
    add_row(2, "Two");
    // The trigger lets row 1 through and aborts on row 2. A TEMP trigger exists only on the
    // connection that created it, so it takes effect only because exec and store_analysis write
    // through the same one.
    exec(*db_,
         "CREATE TEMP TRIGGER refuse_two BEFORE UPDATE OF status ON samples WHEN old.id = 2"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::uint64_t before = db_->current_generation();
    auto r = store_analysis(
        *db_, std::vector<AnalysisOutcome>{audio_outcome(job(1)), audio_outcome(job(2))});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "refused");
    // Row 1 had been accepted before row 2 was refused, so both rows being untouched shows that
    // the batch is one transaction. The index texts and the generation must be unchanged for the
    // same reason.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE status = 0 AND duration IS NULL"), 2);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples_fts WHERE text = 'scan text'"), 2);
    EXPECT_EQ(db_->current_generation(), before);
}

}  // namespace
}  // namespace vesk::db
