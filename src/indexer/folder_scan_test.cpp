/*
 * These tests run the folder scan against real files in a temporary folder and a real library
 * file, then compare the scan's report with the rows stored afterwards. The usual course is to
 * write files, scan, change something on disk or in the table, and scan again, so that the second
 * report shows only the differences. Library holds the state the steps share: the folder, the open
 * database and the source record handed to each walk. Unreadable folders and a vanishing drive are
 * staged through the replaceable folder opener.
 */
#include "indexer/folder_scan.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "indexer/relative_path.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time alike. ASSERT_EQ in a helper leaves only the helper, so a test
// goes on after a failure here, though it is recorded as failed.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// A library file and one source folder in a temporary place.
struct Library {
    // Must stay the first member: root is built from it, and members are destroyed in reverse
    // order, so shared lets go of the database before the temporary place goes.
    test::TempDir tmp;
    fs::path root = tmp / "Samples";
    IndexerShared shared;
    records::Source source;

    Library() {
        fs::create_directories(root);
        shared.db = db::testing::open_test_library(tmp);
        const auto id = db::add_source_row(*shared.db, root.string());
        EXPECT_TRUE(id);
        source = reload();
    }

    records::Source reload() {
        // The id is still 0 when the constructor calls this, so row 1 is asked for, which the
        // source just added to the new library is expected to have. Later calls use the known id.
        auto s = db::source_for_scan(*shared.db, source.id == 0 ? 1 : source.id);
        EXPECT_TRUE(s && *s);
        return s && *s ? **s : records::Source{};
    }

    fs::path file(const std::string& rel, const std::string& bytes = "data") {
        // The prefix must match the last part of root, or the files would land outside the scanned
        // folder.
        return tmp.write("Samples/" + rel, bytes);
    }

    ScanReport scan(const ScanOptions& options = {}) {
        return walk_source_folder(shared, source, root, root, "", options);
    }

    // relative path -> stored row
    std::map<std::string, db::StoredFileRow> rows() {
        // An ordered map, so tests can compare the names with a sorted list. Every stored path has
        // to lie below root, since the result of relative_path is used unchecked.
        std::map<std::string, db::StoredFileRow> out;
        auto r = db::source_file_rows(*shared.db, source.id, std::nullopt);
        EXPECT_TRUE(r);
        for (const auto& [path, row] : *r)
            out[*relative_path(root, path)] = row;
        return out;
    }
};

// Refuses to list the folders with this name, as a folder without permission would.
DirOpener refusing(std::string name) {
    // The name is captured by value because the opener outlives this call. Only the last path
    // component is compared, as the walker passes a bare name below an open folder but a full path
    // for the start of a walk.
    return [name](int at, const char* n) {
        if (fs::path(n).filename() == name) {
            errno = EACCES;
            return -1;
        }
        return ::openat(at, n, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
}

TEST(FolderScan, NewChangedUnchangedAndVanishedFiles) {
    Library lib;
    lib.file("Kicks/Kick 01.WAV");
    lib.file("Kicks/Kick 02.wav");
    lib.file("Loops/Groove.mid");
    lib.file("Foo.app.wav");
    lib.file("notes.txt");
    lib.file(".hidden.wav");
    lib.file(".cache/a.wav");
    lib.file("__MACOSX/b.wav");
    lib.file("Bundle.app/c.wav");
    lib.file("Foo.APP/d.wav");
    lib.file("stalestuff/e.wav");
    lib.file("STALESTUFF/f.wav");  // excluded names match whatever their ASCII case
    lib.file("Drums/Old/Kicks/g.wav");
    lib.file("Drums/Older/h.wav");
    // A pipe with an audio extension: the name alone would pass, so this shows that only regular
    // files are stored.
    ASSERT_EQ(mkfifo((lib.root / "pipe.wav").c_str(), 0600), 0);
    // Excluding Drums/Old has to cover the deeper Drums/Old/Kicks/g.wav but not the sibling
    // Drums/Older, which a bare text prefix would also match.
    ASSERT_TRUE(db::set_dir_excluded_rows(*lib.shared.db, lib.source.id, "Drums/Old", true));
    ASSERT_TRUE(db::set_setting(*lib.shared.db, "excluded_folder_names", R"(["stale*"])"));
    // The scan is given the copy held in lib.source, so it is read again after the changes above.
    lib.source = lib.reload();
    set_mtime(lib.root / "Kicks/Kick 02.wav", -86400);  // before 1970

    const ScanReport first = lib.scan();
    auto rows = lib.rows();
    std::vector<std::string> names;
    for (const auto& [rel, row] : rows)
        names.push_back(rel);
    // Names come in byte order, so Foo.APP sorts before Foo.app. Foo.APP/d.wav is stored while
    // Bundle.app/c.wav is not: unlike the excluded names, the .app ending of a folder is matched
    // by case.
    EXPECT_EQ(names, (std::vector<std::string>{"Drums/Older/h.wav", "Foo.APP/d.wav", "Foo.app.wav",
                                               "Kicks/Kick 01.WAV", "Kicks/Kick 02.wav",
                                               "Loops/Groove.mid"}));
    EXPECT_EQ(first.batches, std::vector<std::size_t>{6});
    EXPECT_EQ(lib.shared.found.load(), 6u);
    EXPECT_EQ(lib.shared.scanning.load(), 0u);
    // The file was set to -86400, and times before 1970 are stored as 0.
    EXPECT_EQ(rows.at("Kicks/Kick 02.wav").mtime, 0);
    // Its created time is the file's birth, which Linux file systems set themselves.
    EXPECT_EQ(db::testing::count(*lib.shared.db,
                                 "SELECT count(*) FROM samples WHERE ext = 'wav' AND "
                                 "dir = 'Kicks' AND name = 'Kick 01'"),
              1);

    // Unchanged: no write. Touched with the same size: stored again, pending again.
    // Renamed outside the program: the old row goes, the new path comes in.
    db::testing::exec(*lib.shared.db, "UPDATE samples SET status = 1");
    set_mtime(lib.root / "Loops/Groove.mid", 1'700'000'000);
    fs::rename(lib.root / "Foo.app.wav", lib.root / "Renamed.wav");
    const auto before = lib.rows();
    const ScanReport second = lib.scan();
    // The two rows are the touched Groove.mid and the new path Renamed.wav. The other four files
    // are unchanged, and the row of Foo.app.wav is the one deleted.
    EXPECT_EQ(second.batches, std::vector<std::size_t>{2});
    EXPECT_EQ(second.unchanged, 4u);
    EXPECT_EQ(second.deleted, 1u);
    rows = lib.rows();
    EXPECT_EQ(rows.count("Foo.app.wav"), 0u);
    EXPECT_EQ(rows.count("Renamed.wav"), 1u);
    // The same id shows that a changed file updates its row instead of being deleted and added
    // again.
    EXPECT_EQ(rows.at("Loops/Groove.mid").id, before.at("Loops/Groove.mid").id);
    EXPECT_EQ(rows.at("Loops/Groove.mid").mtime, 1'700'000'000);
    // All rows were set to status 1 before the second scan, so the two at 0 are exactly the ones
    // it stored.
    EXPECT_EQ(db::testing::count(*lib.shared.db, "SELECT count(*) FROM samples WHERE status = 0"),
              2);
}

TEST(FolderScan, FillsMissingCreatedTimesWithoutRewriting) {
    Library lib;
    lib.file("a.wav");
    lib.scan();
    // Status 1 marks the row, so an ordinary store, which puts it back to 0, would show up below.
    db::testing::exec(*lib.shared.db, "UPDATE samples SET created = NULL, status = 1");
    const ScanReport again = lib.scan();
    EXPECT_TRUE(again.batches.empty());
    EXPECT_TRUE(lib.rows().at("a.wav").created.has_value());
    EXPECT_EQ(db::testing::count(*lib.shared.db, "SELECT count(*) FROM samples WHERE status = 1"),
              1);
}

TEST(FolderScan, StoresInBatchesOf500) {
    Library lib;
    // One more than two full batches, so the remainder left after the walk has to be flushed too:
    // 500, 500 and 1.
    for (int i = 0; i < 1001; ++i)
        lib.file("Pack/s" + std::to_string(i) + ".wav", "x");
    const ScanReport report = lib.scan();
    EXPECT_EQ(report.batches, (std::vector<std::size_t>{500, 500, 1}));
    EXPECT_EQ(lib.rows().size(), 1001u);
}

TEST(FolderScan, KeepsRowsOfFoldersItCouldNotList) {
    Library lib;
    lib.file("Kicks/a.wav");
    lib.file("Kicks/Deep/b.wav");
    lib.file("Snares/c.wav");
    lib.file("Snares/d.wav");
    lib.scan();
    ASSERT_EQ(lib.rows().size(), 4u);

    fs::remove(lib.root / "Snares/d.wav");
    const ScanReport report = lib.scan({.open_dir = refusing("Kicks")});
    // Both a.wav and Deep/b.wav are spared, since nothing below Kicks was looked at. Snares was
    // listed, so its missing d.wav is really gone.
    EXPECT_EQ(report.spared, 2u);
    EXPECT_EQ(report.deleted, 1u);
    const auto rows = lib.rows();
    EXPECT_EQ(rows.count("Kicks/a.wav"), 1u);
    EXPECT_EQ(rows.count("Kicks/Deep/b.wav"), 1u);
    EXPECT_EQ(rows.count("Snares/d.wav"), 0u);

    // A scope that cannot be listed keeps every row of the scope.
    const ScanReport scoped =
        walk_source_folder(lib.shared, lib.source, lib.root, lib.root / "Kicks", "Kicks",
                           {.open_dir = refusing("Kicks")});
    EXPECT_EQ(scoped.deleted, 0u);
    EXPECT_EQ(lib.rows().size(), 3u);
}

TEST(FolderScan, RootLostDuringTheWalkDeletesNothing) {
    Library lib;
    lib.file("A/a.wav");
    lib.file("B/b.wav");
    lib.scan();
    ASSERT_EQ(lib.rows().size(), 2u);

    // The drive goes while the walk is inside it: the root is moved away (an empty
    // mount point is left behind) after the first folder was opened.
    const fs::path away = lib.tmp / "away";
    bool moved = false;
    const ScanOptions unplug{.open_dir = [&](int at, const char* name) {
        const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The start is opened with AT_FDCWD, so another value means a folder below the root. Its
        // descriptor is taken before the move and stays valid after it, which lets the walk carry
        // on inside the moved tree.
        if (!moved && at != AT_FDCWD) {
            moved = true;
            fs::rename(lib.root, away);
            // The path names a readable folder again, but a different one, so merely being able to
            // open the root would not reveal the loss.
            fs::create_directory(lib.root);
        }
        return fd;
    }};
    const ScanReport report = lib.scan(unplug);
    // Proves that the opener really moved the root; otherwise the checks below would say nothing
    // about a lost drive.
    EXPECT_TRUE(moved);
    EXPECT_TRUE(report.root_lost);
    EXPECT_EQ(report.deleted, 0u);
    EXPECT_EQ(lib.rows().size(), 2u);
    EXPECT_FALSE(lib.reload().online);

    // Back in place, a scan that finds a file gone deletes it as usual.
    fs::remove(lib.root);
    fs::rename(away, lib.root);
    fs::remove(lib.root / "B/b.wav");
    const ScanReport back = lib.scan();
    EXPECT_FALSE(back.root_lost);
    EXPECT_EQ(back.deleted, 1u);
}

}  // namespace
}  // namespace vesk::indexer
