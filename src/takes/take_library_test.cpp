/*
 * Runs the take library against real files and a test database, so each test can compare the disk
 * with the rows after a save, a clearing or a failure. The fixture makes a Takes folder with its
 * source, and tests put takes there through take() or rows elsewhere through row(). Files go to a
 * Trash under the temporary home, which trashed() lists; ScriptedTrash stands in where a test
 * needs a refusal or must prove that no call was made. The last test covers the record settings,
 * which share the same library and places.
 */
#include "takes/take_library.hpp"

#include <atomic>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "db/sample_rows.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "indexer/indexer_shared.hpp"
#include "platform/desktop/gio_trash.hpp"
#include "takes/record_settings.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::takes {
namespace {

namespace fs = std::filesystem;

// A Trash that answers as the test says.
struct ScriptedTrash final : render::Trash {
    // Must be set before the first call, since calling an empty std::function throws.
    std::function<base::Result<>(const std::vector<fs::path>&)> answer;
    base::Result<> move_to_trash(const std::vector<fs::path>& paths) override {
        return answer(paths);
    }
};

// A library on a real disk under a temporary home, so the takes go to a real Trash.
class TakeLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(db_);
        // The indexer gets the sending ends and the fixture keeps the receiving ones. The fixture
        // starts no worker to drain them, so a test can see what a save has queued.
        auto [scan_tx, scan_rx] = base::make_channel<indexer::ScanMsg>();
        auto [job_tx, job_rx] = base::make_channel<std::int64_t>();
        indexer_->scan_tx = std::move(scan_tx);
        indexer_->job_tx = std::move(job_tx);
        indexer_->db = db_;
        scans_ = std::move(scan_rx);
        jobs_ = std::move(job_rx);
        fs::create_directories(takes_dir_);
        places_.takes_dir = takes_dir_;
        // take() files its rows under this id, so it has to be known before a test body runs.
        places_.takes_source_id = *db::ensure_takes_source(*db_, takes_dir_.string());
        places_.saved_sounds_dir = home_.music() / "Brimloft Rururazer";
    }

    // A take file in the Takes folder with its row, added at `added`.
    std::int64_t take(const std::string& name, std::int64_t added = 1000) {
        const fs::path path = takes_dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the row is made.
        std::ofstream(path) << "RIFF take " << name;
        return row(places_.takes_source_id, path, added);
    }

    // Writes the row with plain SQL, so a test can choose added_at freely. Size and mtime are
    // always 1 and don't match the file. The path goes into the statement as it stands, so an
    // apostrophe in a file name would break it.
    std::int64_t row(std::int64_t source_id, const fs::path& path, std::int64_t added = 1000) {
        const std::string stem = path.stem().string();
        db::testing::exec(*db_,
                          "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime,"
                          " added_at) VALUES ("
                              + std::to_string(source_id) + ", '" + path.string() + "', '', '"
                              + stem + "', 'wav', 1, 1, " + std::to_string(added) + ")");
        // Finds the new row by its being the one with the largest id.
        return db::testing::count(*db_, "SELECT max(id) FROM samples");
    }

    std::int64_t rows_left() { return db::testing::count(*db_, "SELECT count(*) FROM samples"); }

    std::vector<std::string> trashed() const {
        std::vector<std::string> names;
        // The Trash folder may not exist until something is thrown away, and a missing one reads
        // as an empty list.
        const fs::path files = home_.data_home() / "Trash" / "files";
        if (fs::exists(files))
            for (const auto& entry : fs::directory_iterator(files))
                names.push_back(entry.path().filename().string());
        // A directory is iterated in no set order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are built in the order they are declared: takes_dir_ and db_ need tmp_, and trash_
    // needs gio_, so keep each after what it uses.
    test::ScopedHome home_;
    test::TempDir tmp_;
    fs::path takes_dir_ = tmp_ / "Takes";
    std::shared_ptr<db::Db> db_ = db::testing::open_test_library(tmp_);
    std::shared_ptr<indexer::IndexerShared> indexer_ = std::make_shared<indexer::IndexerShared>();
    base::Receiver<indexer::ScanMsg> scans_;
    base::Receiver<std::int64_t> jobs_;
    TakePlaces places_;
    std::shared_ptr<platform::desktop::GioTrash> gio_ =
        std::make_shared<platform::desktop::GioTrash>();
    // Borrowed from gio_, which owns the object for as long as the fixture lives.
    render::Trash* trash_ = gio_.get();
};

TEST_F(TakeLibrary, ListsNewestFirstAndCountsOnlyFilesThatExist) {
    const std::int64_t old_take = take("old.wav", 100);
    const std::int64_t new_take = take("new.wav", 200);
    // The newer take loses its file but keeps its row, so it must still be listed first while the
    // byte sum is that of old.wav alone.
    fs::remove(takes_dir_ / "new.wav");
    auto listing = list_take_rows(*db_, places_.takes_source_id);
    ASSERT_TRUE(listing) << listing.error().message;
    ASSERT_EQ(listing->rows.size(), 2u);
    EXPECT_EQ(listing->rows[0].id, new_take);
    EXPECT_EQ(listing->rows[1].id, old_take);
    EXPECT_EQ(listing->bytes, fs::file_size(takes_dir_ / "old.wav"));
}

TEST_F(TakeLibrary, SavingOutsideEverySourceMakesARecordingsSourceAndNumbersTakenNames) {
    const fs::path recordings = recordings_dir(places_.saved_sounds_dir);
    fs::create_directories(recordings);
    // Takes the name "hum.wav" in advance, so the save has to settle for "hum 2.wav".
    std::ofstream(recordings / "hum.wav") << "already here";
    const std::int64_t id = take("hum.wav");

    auto saved = save_take_to_recordings(*db_, *indexer_, places_, id);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->path, (recordings / "hum 2.wav").string());
    EXPECT_EQ(saved->name, "hum 2");
    // Recordings is its own source here, so the file lies directly at the root.
    EXPECT_EQ(saved->dir, "");
    EXPECT_NE(saved->source_id, places_.takes_source_id);
    EXPECT_FALSE(fs::exists(takes_dir_ / "hum.wav"));
    EXPECT_TRUE(fs::exists(recordings / "hum 2.wav"));
    auto sources = db::load_sources(*db_);
    ASSERT_TRUE(sources);
    // The count is one although the Takes source exists too, so load_sources leaves that one out
    // and a save can't pick it as a home.
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ((*sources)[0].path, recordings.string());
    EXPECT_EQ(jobs_.try_recv().value_or(0), 0);  // nothing queued through the job channel
    EXPECT_TRUE(scans_.try_recv().has_value());  // the new source's folder is scanned

    // Saving it again moves nothing.
    auto again = save_take_to_recordings(*db_, *indexer_, places_, id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, saved->path);
    EXPECT_EQ(save_take_to_recordings(*db_, *indexer_, places_, 9999).error().message,
              "That take is gone");
}

TEST_F(TakeLibrary, SavingInsideALibrarySourceJoinsIt) {
    fs::create_directories(places_.saved_sounds_dir);
    // The music folder holds the saved-sounds folder, so home_for finds this source and makes
    // none. The dir checked below therefore runs from the music folder down.
    const std::int64_t music = *db::add_source_row(*db_, home_.music().string());
    const std::int64_t id = take("tap.wav");
    auto saved = save_take_to_recordings(*db_, *indexer_, places_, id);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->source_id, music);
    EXPECT_EQ(saved->dir, "Brimloft Rururazer/Recordings");
    EXPECT_EQ(db::load_sources(*db_)->size(), 1u);
}

TEST_F(TakeLibrary, ASaveThatFailsAfterTheMovePutsTheFileBack) {
    const std::int64_t id = take("snap.wav");
    // The trigger refuses the update of path, a step that comes after the file has been moved, and
    // so forces the undo. It is made after take(), and an insert wouldn't set it off anyway.
    db::testing::exec(*db_,
                      "CREATE TRIGGER refuse_move BEFORE UPDATE OF path ON samples"
                      " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    auto saved = save_take_to_recordings(*db_, *indexer_, places_, id);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("disk full"), std::string::npos);
    EXPECT_TRUE(fs::exists(takes_dir_ / "snap.wav"));
    EXPECT_FALSE(fs::exists(recordings_dir(places_.saved_sounds_dir) / "snap.wav"));
    // The row must name the old place again, or rather still, since the refused update changed
    // nothing.
    EXPECT_EQ(db::sample_by_id(*db_, id).value()->path, (takes_dir_ / "snap.wav").string());
}

TEST_F(TakeLibrary, TrashMovesTakesAndSavedTakesButLeavesLibrarySamples) {
    fs::create_directories(tmp_ / "lib");
    std::ofstream(tmp_ / "lib" / "kick.wav") << "kick";
    const std::int64_t lib_source = *db::add_source_row(*db_, (tmp_ / "lib").string());
    const std::int64_t kick = row(lib_source, tmp_ / "lib" / "kick.wav");
    const std::int64_t a = take("a.wav");
    const std::int64_t b = take("b.wav");
    auto saved = save_take_to_recordings(*db_, *indexer_, places_, b);
    ASSERT_TRUE(saved) << saved.error().message;

    // Alone, the library sample leaves nothing to trash, which is a count of 0 and not an error.
    const std::vector<std::int64_t> only_kick{kick};
    EXPECT_EQ(trash_take_files(*db_, places_, only_kick, trash_).value(), 0);
    EXPECT_TRUE(fs::exists(tmp_ / "lib" / "kick.wav"));

    // One id of each kind: a library sample, an unsaved take, a saved take and an id with no row.
    // Only the middle two may go.
    const std::vector<std::int64_t> ids{kick, a, b, 4242};
    auto removed = trash_take_files(*db_, places_, ids, trash_);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 2);
    EXPECT_EQ(trashed(), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(rows_left(), 1);
    EXPECT_TRUE(fs::exists(tmp_ / "lib" / "kick.wav"));
}

TEST_F(TakeLibrary, ARefusingTrashKeepsTheRowsUnlessTheFileIsAlreadyGone) {
    // Atomic because the answer may run on the thread that trash_in_background starts.
    std::atomic<int> calls{0};
    ScriptedTrash refusing;
    refusing.answer = [&calls](const std::vector<fs::path>&) -> base::Result<> {
        ++calls;
        return base::fail("Trash is full");
    };
    render::Trash* refuse = &refusing;
    const std::int64_t kept = take("kept.wav");
    // The file is still there after the refusal, so no row goes and the Trash's own words reach
    // the caller.
    EXPECT_EQ(
        trash_take_files(*db_, places_, std::vector<std::int64_t>{kept}, refuse).error().message,
        "Couldn't move the takes to the Trash: Trash is full");
    const std::int64_t missing = take("missing.wav");
    fs::remove(takes_dir_ / "missing.wav");
    // The Trash refuses again, but missing.wav is already gone from the disk. Its row is deleted,
    // and that one row turns the call into a success.
    EXPECT_EQ(
        trash_take_files(*db_, places_, std::vector<std::int64_t>{kept, missing}, refuse).value(),
        1);
    EXPECT_EQ(rows_left(), 1);
    EXPECT_TRUE(fs::exists(takes_dir_ / "kept.wav"));

    // Reset so that the check below counts only the call with no ids.
    calls = 0;
    EXPECT_EQ(trash_take_files(*db_, places_, {}, refuse).value(), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(TakeLibrary, ClearingByAgeKeepsATakeOfExactlyTheAge) {
    // The cutoff is 2,000,000 - 604,800 = 1,395,200. The first take was added at exactly that
    // second and stays, the second at 1,395,199 goes, and the third at 1,999,990 stays.
    const std::int64_t now = 2'000'000;
    take("exactly a week.wav", now - kWeekSeconds);
    take("a second more.wav", now - kWeekSeconds - 1);
    take("fresh.wav", now - 10);
    auto removed = trash_unsaved_takes(*db_, places_, kWeekSeconds, trash_, now);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(trashed(), std::vector<std::string>{"a second more.wav"});

    // Without an age the two that were kept go as well, however new they are.
    EXPECT_EQ(trash_unsaved_takes(*db_, places_, std::nullopt, trash_).value(), 2);
    EXPECT_EQ(rows_left(), 0);
    // With nothing left the Trash is not asked.
    ScriptedTrash never;
    never.answer = [](const std::vector<fs::path>&) -> base::Result<> {
        ADD_FAILURE() << "the Trash was called";
        return {};
    };
    EXPECT_EQ(trash_unsaved_takes(*db_, places_, std::nullopt, &never).value(), 0);
}

TEST_F(TakeLibrary, RecordSettingsAreCheckedWholeBeforeAnyIsStored) {
    auto settings = read_record_settings(*db_, places_.saved_sounds_dir);
    EXPECT_EQ(settings.format, "24");
    EXPECT_EQ(settings.retention, "keep");
    EXPECT_EQ(settings.shortcut, std::nullopt);
    EXPECT_EQ(settings.recordings, (places_.saved_sounds_dir / "Recordings").string());

    struct Case {
        std::optional<std::string> format, retention;
        std::string error;
    };
    // The third case matters most: its format is good and only the retention is bad, so a stored
    // "float" would show that a write came before the second check.
    const Case refused[] = {
        {"Float", std::nullopt, "Unknown take format Float"},
        {"24 ", std::nullopt, "Unknown take format 24 "},
        {"float", "never", "Unknown choice for unsaved takes: never"},
        {std::nullopt, "Quit", "Unknown choice for unsaved takes: Quit"},
    };
    for (const Case& c : refused) {
        auto stored = store_record_settings(*db_, c.format, c.retention);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().message, c.error);
        EXPECT_EQ(db::get_setting(*db_, "take_format"), std::nullopt) << c.error;
    }
    // Each value is stored alone, and the read below finds both, so an absent one doesn't clear
    // what was there.
    ASSERT_TRUE(store_record_settings(*db_, "float", std::nullopt));
    ASSERT_TRUE(store_record_settings(*db_, std::nullopt, "quit"));
    // store_record_settings takes no shortcut, so the row is written directly.
    db::testing::exec(*db_, "INSERT INTO settings (key, value) VALUES ('record_shortcut', 'X')");
    settings = read_record_settings(*db_, places_.saved_sounds_dir);
    EXPECT_EQ(settings.format, "float");
    EXPECT_EQ(settings.retention, "quit");
    EXPECT_EQ(settings.shortcut, "X");
}

}  // namespace
}  // namespace vesk::takes
