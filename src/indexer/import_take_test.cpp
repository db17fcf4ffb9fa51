/*
 * Runs import_take against a real library database and real WAV files, with no indexer threads.
 * Because nothing drains the job channel or the priority slot, each test can read there exactly
 * what the import left behind. The cases cover a first and a repeated import, a file beyond the
 * takes folder, a missing file and a database error.
 */
#include "indexer/import_take.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/sample_rows.hpp"
#include "db/sources.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so root can be built from tmp. The constructor
// then opens the library and creates the folder before it registers that folder as the source.
struct Takes {
    test::TempDir tmp;
    IndexerShared shared;
    base::Receiver<std::int64_t> job_rx;
    fs::path root = tmp / "Takes";
    std::int64_t source_id = 0;

    Takes() {
        auto [tx, rx] = base::make_channel<std::int64_t>();
        shared.job_tx = std::move(tx);
        job_rx = std::move(rx);
        shared.db = db::testing::open_test_library(tmp);
        fs::create_directories(root);
        source_id = *db::ensure_takes_source(*shared.db, root.string());
    }

    // Reads the id under the slot's own mutex, as the priority analyser does.
    std::optional<std::int64_t> slot() {
        std::lock_guard lock(shared.priority_slot.mu);
        return shared.priority_slot.id;
    }
};

TEST(ImportTake, StoresRowQueuesItAndAsksForItNowOnceAndAgain) {
    Takes t;
    // The sub-folder, the space and the upper-case extension each show up in a field below: dir
    // "Sub", name "Take 1", ext "wav".
    const fs::path file = t.root / "Sub" / "Take 1.WAV";
    fs::create_directories(file.parent_path());
    test::write_wav(file, test::tone(440, 0.2));

    auto id = import_take(t.shared, t.source_id, "Takes", t.root, file);
    ASSERT_TRUE(id) << id.error().message;
    auto sample = db::sample_by_id(*t.shared.db, *id);
    ASSERT_TRUE(sample && *sample);
    EXPECT_EQ((*sample)->path, file.string());
    EXPECT_EQ((*sample)->dir, "Sub");
    EXPECT_EQ((*sample)->name, "Take 1");
    EXPECT_EQ((*sample)->ext, "wav");
    EXPECT_EQ((*sample)->status, 0);
    EXPECT_EQ((*sample)->source_id, t.source_id);
    // The id is in both places: the ordinary job channel and the priority slot. In a running
    // indexer whichever thread takes the job first analyses it, and the other finds none.
    EXPECT_EQ(t.job_rx.try_recv(), *id);
    EXPECT_EQ(t.slot(), *id);
    EXPECT_TRUE(t.shared.priority_landed);
    EXPECT_TRUE(t.shared.library_dirty);
    EXPECT_EQ(t.shared.total, 1u);

    // The same file again, now longer: the same row, updated.
    test::write_wav(file, test::tone(440, 0.5));
    auto again = import_take(t.shared, t.source_id, "Takes", t.root, file);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(db::testing::count(*t.shared.db, "SELECT COUNT(*) FROM samples"), 1);
    // One row is left, so this query has a single size to give: that of the longer file.
    EXPECT_EQ(db::testing::count(*t.shared.db, "SELECT size FROM samples"),
              static_cast<std::int64_t>(fs::file_size(file)));
}

TEST(ImportTake, FileOutsideTheFolderHasNoDirAndMissingFileFails) {
    Takes t;
    // Beside Takes rather than in it, so there is no relative folder to store; the import still
    // succeeds.
    const fs::path outside = t.tmp / "elsewhere.wav";
    test::write_wav(outside, test::tone(220, 0.1));
    auto id = import_take(t.shared, t.source_id, "Takes", t.root, outside);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ((*db::sample_by_id(*t.shared.db, *id))->dir, "");

    // Fails when the file's metadata is read, before any database call, and gives the system's
    // text for the error.
    auto missing = import_take(t.shared, t.source_id, "Takes", t.root, t.root / "gone.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(ImportTake, DatabaseFailureGivesItsText) {
    Takes t;
    const fs::path file = t.root / "Take.wav";
    test::write_wav(file, test::tone(440, 0.1));
    // Makes an insert into samples abort with a known text, which must come back unchanged as the
    // import's error.
    db::testing::exec(*t.shared.db,
                      "CREATE TRIGGER no_takes BEFORE INSERT ON samples BEGIN "
                      "SELECT RAISE(ABORT, 'the library is full'); END;");
    auto id = import_take(t.shared, t.source_id, "Takes", t.root, file);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "the library is full");
    // The flag is raised only after the row is stored, so a failed import does not announce a
    // change.
    EXPECT_FALSE(t.shared.library_dirty);
}

}  // namespace
}  // namespace vesk::indexer
