/*
 * Checks the choice of folders on plain strings, then the deletion against a test library
 * database. Library sets up one source and gives it rows for files that are never written to disk.
 * What a prune did is judged by the relative paths left() reads back and by the library_dirty
 * flag.
 */
#include "indexer/prune_excluded.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/scanned_files.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// In the first case "a/TMPx/tmpy" yields "a/TMPx", as the search stops at the first match, and
// "Loops/Oldstuff" sorts before "Loops/oldstuff" because capitals have lower byte values.
TEST(FoldersToPrune, ExcludedDirsAndFirstExcludedNameOfEachStoredDir) {
    struct Case {
        Strings excluded_dirs;
        Strings stored_dirs;
        Strings names;
        Strings folders;
    } cases[] = {
        // Names match whatever their ASCII case: "old*" takes oldstuff and Oldstuff.
        {{"Drums/Old"},
         {"Drums/Old/Kicks", "Loops/oldstuff/a", "Loops/Oldstuff", "tmp1", "a/TMPx/tmpy"},
         {"old*", "tmp*"},
         {"Drums/Old", "Loops/Oldstuff", "Loops/oldstuff", "a/TMPx", "tmp1"}},
        // Without names the stored dirs do not matter.
        {{"b", "a"}, {"old"}, {}, {"a", "b"}},
        // Duplicates from both sources collapse; a name must match a whole component.
        {{"x/Backup"},
         {"x/Backup/1", "x/Backup", "x/Backups", "y/my Backup"},
         {"Backup"},
         {"x/Backup"}},
        {{}, {"a/b/c"}, {"*"}, {"a"}},
        {{}, {"Kits/808 backup/Kick"}, {"*backup*"}, {"Kits/808 backup"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folders_to_prune(c.excluded_dirs, c.stored_dirs, c.names), c.folders);
}

// tmp is declared before shared and so destroyed after it, which lets the database handle go
// before its folder.
struct Library {
    test::TempDir tmp;
    IndexerShared shared;
    std::int64_t id = 0;

    Library() {
        shared.db = db::testing::open_test_library(tmp);
        id = *db::add_source_row(*shared.db, (tmp / "Lib").string());
    }

    // Returns void because ASSERT_TRUE leaves the function without a value on failure, which a
    // constructor or left() could not do.
    void rows(const Strings& rel_files) {
        std::vector<db::ScannedFile> files;
        for (const auto& rel : rel_files) {
            const fs::path p = tmp / "Lib" / rel;
            files.push_back({.created = 1,
                             .existing_id = {},
                             .path = p.string(),
                             .dir = fs::path(rel).parent_path().string(),
                             .name = p.stem().string(),
                             .ext = "wav",
                             .size = 1,
                             .mtime = 1});
        }
        ASSERT_TRUE(db::upsert_scanned_samples(*shared.db, id, "Lib", files));
    }

    Strings left() {
        Strings out;
        const auto rows = db::source_file_rows(*shared.db, id, std::nullopt);
        EXPECT_TRUE(rows);
        // Paths are made relative to the source's root, so the expected lists don't depend on the
        // temporary folder.
        for (const auto& [path, row] : *rows)
            out.push_back(fs::relative(path, tmp / "Lib").string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(PruneExcludedFolders, DeletesRowsUnderExcludedDirsAndNames) {
    Library lib;
    lib.rows({"Drums/Old/a.wav", "Drums/Old/Kicks/b.wav", "Drums/Older/c.wav", "Loops/tmp_1/d.wav",
              "Loops/tmp_1/x/e.wav", "Loops/Tmp_2/f.wav", "g.wav"});
    ASSERT_TRUE(db::set_dir_excluded_rows(*lib.shared.db, lib.id, "Drums/Old", true));
    ASSERT_TRUE(db::set_setting(*lib.shared.db, "excluded_folder_names", R"(["tmp*"])"));

    prune_excluded_folders(lib.shared, lib.id);
    // "Loops/Tmp_2" goes too, since "tmp*" ignores case. "Drums/Older" stays: excluding
    // "Drums/Old" covers that folder and what lies below it, not a sibling whose name begins the
    // same.
    EXPECT_EQ(lib.left(), (Strings{"Drums/Older/c.wav", "g.wav"}));
    EXPECT_TRUE(lib.shared.library_dirty);

    // Nothing left to delete leaves the library unchanged.
    lib.shared.library_dirty = false;
    prune_excluded_folders(lib.shared, lib.id);
    EXPECT_FALSE(lib.shared.library_dirty);
    // No source has this id, so the prune returns early and both rows stay.
    prune_excluded_folders(lib.shared, lib.id + 7);
    EXPECT_EQ(lib.left().size(), 2u);
}

}  // namespace
}  // namespace vesk::indexer
