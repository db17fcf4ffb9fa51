/*
 * Checks the operations that add, remove, exclude, include and rescan library folders against a
 * real library file and real folders on disk. The tests that touch the library build their own
 * Ops, call an operation with ops.shared, and then look at two results: what the database holds
 * and which messages reached the scan channel. Ops starts no scan thread, so messages stay in the
 * channel until sent() drains them, and a later sent() reports just what was queued since.
 * Database failures are provoked with SQL triggers whose text is then expected back as the error
 * message.
 */
#include "indexer/source_ops.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "db/scanned_files.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "indexer/folder_watcher.hpp"
#include "indexer/source_online.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A real library file, the scan channel's receiving end and folders on disk.
struct Ops {
    // Declared first and so destroyed last: the database and the watchers held by shared are gone
    // before the folder object is.
    test::TempDir tmp;
    IndexerShared shared;
    base::Receiver<ScanMsg> scan_rx;
    // No test reads from this; it holds the receiving end of the job channel for as long as the
    // fixture lives.
    base::Receiver<std::int64_t> job_rx;

    // The sending ends go into shared, where the operations find them, and the receiving ends stay
    // in the fixture. The desktop watcher maker is plugged in because one test starts a
    // FolderWatcher on a real folder.
    Ops() {
        auto [stx, srx] = base::make_channel<ScanMsg>();
        shared.scan_tx = std::move(stx);
        shared.make_tree_watch = platform::desktop::dir_watcher_maker();
        scan_rx = std::move(srx);
        auto [jtx, jrx] = base::make_channel<std::int64_t>();
        shared.job_tx = std::move(jtx);
        job_rx = std::move(jrx);
        shared.db = db::testing::open_test_library(tmp);
    }

    // A folder that exists already is no error for create_directories, so a test may ask for the
    // same name twice.
    fs::path folder(const std::string& name) {
        fs::create_directories(tmp / name);
        return tmp / name;
    }

    // Adds the row through the database layer alone, so no scan message is sent and sent() starts
    // out empty. The star takes the id without a check: the insert has to succeed.
    std::int64_t source(const std::string& name) {
        return *db::add_source_row(*shared.db, folder(name).string());
    }

    // Rows for files at these paths relative to the source's folder.
    void rows(std::int64_t source_id, const Strings& rel_files) {
        // The star unwraps the lookup's result and the arrow below unwraps the source in it, so
        // the id must belong to a source that exists.
        const auto src = *db::source_for_scan(*shared.db, source_id);
        std::vector<db::ScannedFile> files;
        for (const auto& rel : rel_files) {
            const fs::path p = fs::path(src->path) / rel;
            const fs::path parent = fs::path(rel).parent_path();
            // The files need not exist on disk. For "Drums/Old/a.wav" the row gets dir "Drums/Old"
            // and name "a"; for "d.wav" dir is empty.
            files.push_back({.created = 1,
                             .existing_id = {},
                             .path = p.string(),
                             .dir = parent.string(),
                             .name = p.stem().string(),
                             .ext = "wav",
                             .size = 1,
                             .mtime = 1});
        }
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void,
        // and after a failure the calling test still runs on.
        ASSERT_TRUE(db::upsert_scanned_samples(*shared.db, source_id, src->name, files));
    }

    // The folders of the source's rows, one per row, sorted.
    Strings row_dirs(std::int64_t source_id) {
        auto r = db::source_file_rows(*shared.db, source_id, std::nullopt);
        Strings dirs;
        // Keeps just the last folder name and the file name: "Lib/Drums/Older/c.wav" becomes
        // "Older/c.wav", and a file directly in the source's folder shows that folder, as in
        // "Lib/d.wav".
        for (const auto& [path, row] : *r)
            dirs.push_back(fs::path(path).parent_path().filename().string() + "/"
                           + fs::path(path).filename().string());
        std::sort(dirs.begin(), dirs.end());
        return dirs;
    }

    // The placeholder entry keeps a failed lookup or a missing source from passing as a source
    // without exclusions.
    Strings excluded(std::int64_t source_id) {
        auto s = db::source_for_scan(*shared.db, source_id);
        return s && *s ? (*s)->excluded : Strings{"<no source>"};
    }

    // Messages sent so far, as "source 3", "prune 3" or "paths 3 <path>".
    Strings sent() {
        Strings out;
        // Takes messages out until none is waiting, without blocking, so calling this also clears
        // the channel for the next step of a test.
        while (auto msg = scan_rx.try_recv()) {
            std::visit(
                [&](const auto& m) {
                    using M = std::decay_t<decltype(m)>;
                    // Whatever is neither a Source nor a Prune is read as a message with paths and
                    // gives one line per path, so one without paths would leave no trace here.
                    if constexpr (std::is_same_v<M, scan::Source>)
                        out.push_back("source " + std::to_string(m.source_id));
                    else if constexpr (std::is_same_v<M, scan::Prune>)
                        out.push_back("prune " + std::to_string(m.source_id));
                    else
                        for (const auto& p : m.paths)
                            out.push_back("paths " + std::to_string(m.source_id) + " "
                                          + p.string());
                },
                *msg);
        }
        return out;
    }
};

// Extra slashes at the start, in the middle and at the end fall away, while a backslash and a
// leading dot count as ordinary characters of a name. A "." or ".." component is refused wherever
// it stands and is not resolved: "a/.." is an error, not the source's own folder.
TEST(NormalizeRelativeDir, CleansOrRefuses) {
    struct Case {
        const char* in;
        const char* out;  // null: refused
    } cases[] = {
        {"Drums//Kicks/", "Drums/Kicks"},
        {"/Drums", "Drums"},
        {"Drums", "Drums"},
        {"a\\b", "a\\b"},
        {".cache", ".cache"},
        {"../x", nullptr},
        {".", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"a/./b", nullptr},
        {"a/..", nullptr},
        {"//", nullptr},
    };
    for (const auto& c : cases) {
        auto r = normalize_relative_dir(c.in);
        if (c.out) {
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, c.out) << c.in;
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error().message, kFolderOutsideLibrary) << c.in;
        }
    }
}

TEST(AddSource, AcceptsOnlyFoldersFollowingLinks) {
    Ops ops;
    const fs::path real = ops.folder("Real");
    const fs::path file = ops.tmp.write("file.wav", "x");
    fs::create_directory_symlink(real, ops.tmp / "link-to-folder");
    fs::create_symlink(file, ops.tmp / "link-to-file");
    // Nothing creates "gone", so this link points at no entry at all.
    fs::create_symlink(ops.tmp / "gone", ops.tmp / "dangling");
    struct Case {
        fs::path path;
        bool accepted;
    } cases[] = {
        {real, true},
        {ops.tmp / "link-to-folder", true},
        {file, false},
        {ops.tmp / "link-to-file", false},
        {ops.tmp / "dangling", false},
        {ops.tmp / "missing", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = add_source(ops.shared, c.path.string(), {});
        EXPECT_EQ(r.has_value(), c.accepted) << c.path;
        // The expectation above does not stop the test, so !r guards error() against a folder that
        // was accepted by mistake. For the empty path the message is just " is not a folder".
        if (!c.accepted && !r) {
            EXPECT_EQ(r.error().message, c.path.string() + " is not a folder");
        }
    }
    // Of the seven cases the folder and the link to it are accepted, and each queues one scan. The
    // counter still reads 2 after sent() has emptied the channel, because taking a message out
    // does not count it as handled.
    EXPECT_EQ(ops.sent().size(), 2u);
    EXPECT_EQ(ops.shared.pending_scans->load(), 2u);
}

TEST(AddSource, ExcludesCleanFoldersAndDropsTheirRowsAgainOnReAdd) {
    Ops ops;
    const fs::path root = ops.folder("Lib");
    auto first = add_source(ops.shared, root.string(), {});
    ASSERT_TRUE(first);
    // Written by hand between the two calls, since no scan runs, so that the second call has rows
    // to drop.
    ops.rows(*first, {"Drums/Old/a.wav", "Drums/Old/Kicks/b.wav", "Drums/Older/c.wav", "d.wav"});

    // Adding the same folder again keeps its id; the bad relative folders are ignored.
    auto again = add_source(ops.shared, root.string(), Strings{"Drums//Old/", "../x", "", "."});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(ops.excluded(*first), Strings{"Drums/Old"});
    // Both rows at and below Drums/Old are gone, Kicks included. Drums/Older stays although its
    // path begins with the same text, because whole folder names are compared.
    EXPECT_EQ(ops.row_dirs(*first), (Strings{"Lib/d.wav", "Older/c.wav"}));
    const auto id = std::to_string(*first);
    // One full scan for each call and no prune: adding again queues the same message as adding for
    // the first time.
    EXPECT_EQ(ops.sent(), (Strings{"source " + id, "source " + id}));
}

TEST(AddSource, FailedExclusionKeepsTheSourceAndQueuesNoScan) {
    Ops ops;
    const fs::path root = ops.folder("Lib");
    // Makes each insert into excluded_dirs fail while inserts into sources still work, so
    // add_source gets through its first step and fails in the second.
    db::testing::exec(*ops.shared.db,
                      "CREATE TRIGGER no_excludes BEFORE INSERT ON excluded_dirs BEGIN "
                      "SELECT RAISE(ABORT, 'exclusions are off'); END;");
    auto r = add_source(ops.shared, root.string(), Strings{"Drums"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "exclusions are off");
    // The source's row outlives the failed exclusion, so the two writes must not be undone
    // together.
    EXPECT_EQ(db::testing::count(*ops.shared.db, "SELECT COUNT(*) FROM sources"), 1);
    EXPECT_TRUE(ops.sent().empty());
    EXPECT_EQ(ops.shared.pending_scans->load(), 0u);
}

TEST(RemoveLibrarySource, DeletesRowsAndWatcherAndKeepsWatcherWhenDeleteFails) {
    Ops ops;
    const auto a = ops.source("A");
    const auto b = ops.source("B");
    ops.rows(a, {"x/1.wav"});
    ops.rows(b, {"y/2.wav"});
    // The exclusion already takes the row of x/1.wav with it, so the one sample counted further
    // down is y/2.wav of the other source.
    ASSERT_TRUE(exclude_folder(ops.shared, a, "x"));
    auto watcher = FolderWatcher::start(ops.shared, a, ops.tmp / "A");
    // The streamed text is evaluated just when the assertion fails, so error() is not called on a
    // watcher that started.
    ASSERT_TRUE(watcher) << watcher.error().message;
    ops.shared.watchers[a] = *watcher;
    // The subscript alone inserts an empty entry, which is enough for the checks on the key.
    ops.shared.watchers[b];
    // Cleared after the setup, because exclude_folder has marked the library dirty too and the
    // flags checked below must come from the removal.
    ops.shared.library_dirty = false;
    ops.shared.progress_dirty = false;

    ASSERT_TRUE(remove_library_source(ops.shared, a));
    EXPECT_FALSE(ops.shared.watchers.contains(a));
    EXPECT_TRUE(ops.shared.watchers.contains(b));
    EXPECT_EQ(db::testing::count(*ops.shared.db, "SELECT COUNT(*) FROM sources"), 1);
    EXPECT_EQ(db::testing::count(*ops.shared.db, "SELECT COUNT(*) FROM samples"), 1);
    EXPECT_EQ(db::testing::count(*ops.shared.db, "SELECT COUNT(*) FROM excluded_dirs"), 0);
    EXPECT_TRUE(ops.shared.library_dirty);
    EXPECT_TRUE(ops.shared.progress_dirty);

    // An id without a source counts as removed, not as an error.
    EXPECT_TRUE(remove_library_source(ops.shared, 999));

    // A source that could not be deleted is still in the library and stays watched.
    db::testing::exec(*ops.shared.db,
                      "CREATE TRIGGER keep BEFORE DELETE ON sources BEGIN "
                      "SELECT RAISE(ABORT, 'sources are locked'); END;");
    // The trigger aborts the delete. The entry in watchers has to survive that, or a source still
    // in the library would no longer be followed.
    auto r = remove_library_source(ops.shared, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "sources are locked");
    EXPECT_TRUE(ops.shared.watchers.contains(b));
}

TEST(RemoveLibrarySource, SourceRemovedDuringItsScanGetsNoWatcherBack) {
    Ops ops;
    const auto id = ops.source("Lib");
    ops.tmp.write("Lib/Drums/kick.wav", "x");
    bool removed = false;
    ScanOptions options;
    // The source is removed while the scan is inside its folders.
    options.open_dir = [&](int at, const char* name) {
        // The hook may run for several folders; the flag limits the removal to the first one and
        // later proves that the hook ran at all.
        if (!removed) {
            removed = true;
            EXPECT_TRUE(remove_library_source(ops.shared, id));
        }
        // Opens the folder as asked, so the walk itself meets no error and goes on after its
        // source is gone.
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    refresh_source(ops.shared, id, options);
    // Without this check, a scan that opened no folder through the hook would satisfy the
    // expectations below as well.
    ASSERT_TRUE(removed);
    std::lock_guard lock(ops.shared.watchers_mu);
    EXPECT_TRUE(ops.shared.watchers.empty());
    // kick.wav is on disk and within the scan's reach, so a zero here means that the scan stored
    // nothing for the removed source.
    EXPECT_EQ(db::testing::count(*ops.shared.db, "SELECT COUNT(*) FROM samples"), 0);
}

TEST(ExcludeFolder, RecordsOutermostFolderDeletesRowsAndPrunes) {
    // The list keeps just the outermost folders. With "Drums/Old" excluded, excluding "Drums"
    // replaces it; with "Drums" excluded, adding "Drums/Old" changes nothing and sends nothing.
    // "Drums/Older" is not covered by "Drums/Old" and gets its own entry.
    struct Case {
        Strings before;
        const char* folder;
        const char* error;  // null: succeeds
        Strings after;
        bool prunes;
    } cases[] = {
        {{}, "Drums/Old/", nullptr, {"Drums/Old"}, true},
        {{"Drums/Old"}, "Drums", nullptr, {"Drums"}, true},
        {{"Drums"}, "Drums/Old", nullptr, {"Drums"}, false},
        {{"Drums"}, "Drums", nullptr, {"Drums"}, false},
        {{"Drums/Old"}, "Drums/Older", nullptr, {"Drums/Old", "Drums/Older"}, true},
        {{}, "../x", "Choose a folder inside a library folder", {}, false},
        {{}, ".", "Choose a folder inside a library folder", {}, false},
        {{}, "/", "Choose a folder inside a library folder", {}, false},
    };
    for (const auto& c : cases) {
        Ops ops;
        const auto id = ops.source("Lib");
        // Goes straight to the database, so the messages checked below come from exclude_folder
        // alone.
        for (const auto& dir : c.before)
            ASSERT_TRUE(db::set_dir_excluded_rows(*ops.shared.db, id, dir, true));
        ops.rows(id, {"Drums/Old/Kicks/a.wav", "Drums/Older/b.wav", "c.wav"});
        auto r = exclude_folder(ops.shared, id, c.folder);
        SCOPED_TRACE(c.folder);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r) << r.error().message;
        }
        EXPECT_EQ(ops.excluded(id), c.after);
        EXPECT_EQ(ops.sent(), c.prunes ? Strings{"prune " + std::to_string(id)} : Strings{});
        // The prune message and the dirty flag go together: a refused or already covered folder
        // causes neither.
        EXPECT_EQ(ops.shared.library_dirty.load(), c.prunes);
    }
}

TEST(ExcludeFolder, DeletesOnlyTheFolderAndBelow) {
    Ops ops;
    const auto id = ops.source("Lib");
    // One file below the folder, one in it, one in a sibling whose name begins with the same text,
    // and one in the parent; the last two have to stay.
    ops.rows(id, {"Drums/Old/Kicks/a.wav", "Drums/Old/b.wav", "Drums/Older/c.wav", "Drums/d.wav"});
    ASSERT_TRUE(exclude_folder(ops.shared, id, "Drums/Old"));
    EXPECT_EQ(ops.row_dirs(id), (Strings{"Drums/d.wav", "Older/c.wav"}));
}

TEST(IncludeFolder, DropsExclusionsBelowAndAsksForTheFolder) {
    Ops ops;
    const auto id = ops.source("Lib");
    for (const char* dir : {"Drums", "Drums/Old", "Keys"})
        ASSERT_TRUE(db::set_dir_excluded_rows(*ops.shared.db, id, dir, true));
    // Takes away "Drums" and "Drums/Old" in one call, while "Keys" lies elsewhere and stays.
    ASSERT_TRUE(include_folder(ops.shared, id, "Drums/"));
    EXPECT_EQ(ops.excluded(id), Strings{"Keys"});
    // A folder that was never excluded is still looked at again.
    ASSERT_TRUE(include_folder(ops.shared, id, "Loops//Dnb"));
    // The messages carry the full path built from the cleaned folder, so "Loops//Dnb" arrives as
    // "Loops/Dnb" under the source's folder. Neither folder exists on disk here, and both requests
    // are sent all the same.
    const auto root = (ops.tmp / "Lib").string();
    const auto s = std::to_string(id);
    EXPECT_EQ(ops.sent(), (Strings{"paths " + s + " " + root + "/Drums",
                                   "paths " + s + " " + root + "/Loops/Dnb"}));
}

TEST(ExcludeAndIncludeFolder, RefuseUnknownSources) {
    Ops ops;
    // This source exists in the database, unlike id 42, and yet gets the same refusal.
    const auto takes = *db::ensure_takes_source(*ops.shared.db, ops.folder("Takes").string());
    for (const std::int64_t id : {std::int64_t{42}, takes}) {
        auto ex = exclude_folder(ops.shared, id, "a");
        auto in = include_folder(ops.shared, id, "a");
        ASSERT_FALSE(ex);
        ASSERT_FALSE(in);
        EXPECT_EQ(ex.error().message, kFolderNotInLibrary);
        EXPECT_EQ(in.error().message, kFolderNotInLibrary);
    }
    // Both arguments are bad here, and the error about the folder wins: the path is checked before
    // the source is looked up.
    auto bad = include_folder(ops.shared, 42, "..");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, kFolderOutsideLibrary);
    EXPECT_TRUE(ops.sent().empty());
}

TEST(ExcludedFolderNames, CleaningKeepsFirstFormAndOrder) {
    // Blanks at both ends go, the no-break space and the em space included. Blank names, names
    // with a slash or backslash and names made of stars alone are dropped. Of names that differ
    // just in ASCII case the first stays as written: "tmp*" is kept and "TMP*" goes.
    struct Case {
        Strings in;
        Strings out;
    } cases[] = {
        {{"  Backup  ", "backup", "a/b", "***", ""}, {"Backup"}},
        {{"\u00a0Old\u2003", "tmp*", "TMP*", "a\\b", "*", " \t "}, {"Old", "tmp*"}},
        {{"*backup*", "Zz", "zZ", "a*b"}, {"*backup*", "Zz", "a*b"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_excluded_folder_names(c.in), c.out);
}

TEST(ExcludedFolderNames, StoredAsJsonAndEmptyDeletesTheSetting) {
    Ops ops;
    auto stored = set_excluded_folder_names(ops.shared, Strings{" Backup ", "tmp*"});
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (Strings{"Backup", "tmp*"}));
    EXPECT_EQ(db::get_setting(*ops.shared.db, "excluded_folder_names"), R"(["Backup","tmp*"])");
    EXPECT_EQ(load_excluded_folder_names(ops.shared), (Strings{"Backup", "tmp*"}));
    EXPECT_TRUE(ops.shared.library_dirty);

    // Cleaning leaves nothing of these two names, so the setting is deleted and not stored as an
    // empty array.
    ASSERT_TRUE(set_excluded_folder_names(ops.shared, Strings{"  ", "/"}));
    EXPECT_EQ(db::get_setting(*ops.shared.db, "excluded_folder_names"), std::nullopt);
    EXPECT_TRUE(load_excluded_folder_names(ops.shared).empty());

    // Broken JSON and an array of numbers both load as an empty list, so a damaged setting
    // excludes nothing and raises no error.
    ASSERT_TRUE(db::set_setting(*ops.shared.db, "excluded_folder_names", "{not json"));
    EXPECT_TRUE(load_excluded_folder_names(ops.shared).empty());
    ASSERT_TRUE(db::set_setting(*ops.shared.db, "excluded_folder_names", "[1, 2]"));
    EXPECT_TRUE(load_excluded_folder_names(ops.shared).empty());
}

TEST(ExcludedFolderNames, ChangesRescanOrPruneOnlineSources) {
    // A name added on its own only takes rows away, so a prune will do. Once a name is dropped,
    // files left out before may have to be found, which takes a full scan, even if another name is
    // added in the same change, as from "old" to "tmp*". A change of ASCII case alone sends
    // nothing.
    struct Case {
        Strings before;
        Strings after;
        const char* sends;  // per online source: "source", "prune" or ""
    } cases[] = {
        {{"old"}, {"old", "tmp*"}, "prune"},
        {{"old", "tmp*"}, {"tmp*"}, "source"},
        {{"old"}, {"tmp*"}, "source"},
        {{"old", "tmp*"}, {"OLD", "Tmp*"}, ""},
        {{}, {"old"}, "prune"},
        {{"old"}, {}, "source"},
    };
    for (const auto& c : cases) {
        Ops ops;
        const auto a = ops.source("A");
        const auto b = ops.source("B");
        const auto offline = ops.source("C");
        // The flag is set for all three sources, so the outcome does not rest on what a new row
        // starts with.
        ASSERT_TRUE(db::set_source_online(*ops.shared.db, offline, false));
        ASSERT_TRUE(db::set_source_online(*ops.shared.db, a, true));
        ASSERT_TRUE(db::set_source_online(*ops.shared.db, b, true));
        ASSERT_TRUE(set_excluded_folder_names(ops.shared, c.before));
        // Storing the first list can queue messages of its own; they are thrown away so that the
        // second change is judged alone.
        ops.sent();
        ASSERT_TRUE(set_excluded_folder_names(ops.shared, c.after));
        Strings expected;
        if (*c.sends)
            expected = {std::string(c.sends) + " " + std::to_string(a),
                        std::string(c.sends) + " " + std::to_string(b)};
        EXPECT_EQ(ops.sent(), expected) << c.sends;
    }
}

TEST(ScanAllSources, OneRescanPerVisibleSourceOnlineOrNot) {
    Ops ops;
    // Added before "A", so the expected order below, with "A" first, cannot be the order of
    // adding.
    const auto b = ops.source("b");
    const auto a = ops.source("A");
    ASSERT_TRUE(db::set_source_online(*ops.shared.db, b, false));
    ASSERT_TRUE(db::ensure_takes_source(*ops.shared.db, ops.folder("Takes").string()));
    scan_all_sources(ops.shared);
    // The offline source is asked to scan too, unlike after a change of excluded names, and the
    // takes source gets no message.
    EXPECT_EQ(ops.sent(), (Strings{"source " + std::to_string(a), "source " + std::to_string(b)}));
}

}  // namespace
}  // namespace vesk::indexer
