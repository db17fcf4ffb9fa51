#include "indexer/source_online.hpp"

#include <variant>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "indexer/folder_walker.hpp"
#include "indexer/folder_watcher.hpp"
#include "indexer/source_ops.hpp"
#include "test_support/source_online_fixture.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using testing::SourceLibrary;

TEST(SourceOnline, RootTestTable) {
    test::TempDir tmp;
    const fs::path full = tmp / "Full";
    tmp.write("Full/Kick.wav", "x");
    const fs::path empty = tmp / "Empty";
    fs::create_directories(empty);
    const fs::path file = tmp.write("file.wav", "x");
    struct Case {
        const char* name;
        fs::path root;
        std::int64_t rows;
        bool online;
    };
    const Case cases[] = {
        {"missing", tmp / "missing", 0, false},
        {"a file", file, 0, false},
        {"empty, no rows", empty, 0, true},
        // A drive missing from its mount point: walking it would delete every row.
        {"empty, with rows", empty, 3, false},
        {"with files and rows", full, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source_root_online(c.root, c.rows), c.online) << c.name;
}

// The whole road: walked and watched while there, offline with its rows kept while
// gone, and back again with the same rows.
TEST(SourceOnline, RootMovedAwayAndBack) {
    SourceLibrary lib;
    lib.file("Kick.wav");
    lib.file("Loops/Loop.wav");
    refresh_source(lib.shared, lib.id);
    const auto before = lib.rows();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_TRUE(lib.online());
    EXPECT_TRUE(lib.watched());

    const fs::path away = lib.tmp / "Away";
    fs::rename(lib.root, away);
    check_sources_online(lib.shared);
    EXPECT_FALSE(lib.online());
    EXPECT_FALSE(lib.watched());
    EXPECT_EQ(lib.rows(), before);
    // Only the watcher's own report may be queued, never a rescan.
    while (auto msg = lib.scan_rx.try_recv()) {
        EXPECT_TRUE(std::holds_alternative<scan::Paths>(*msg));
        lib.handle(*msg);
    }
    EXPECT_EQ(lib.rows(), before);
    check_sources_online(lib.shared);  // still gone: nothing changes
    EXPECT_FALSE(lib.scan_rx.try_recv());

    fs::rename(away, lib.root);
    check_sources_online(lib.shared);
    auto msg = lib.scan_rx.try_recv();
    ASSERT_TRUE(msg);
    ASSERT_TRUE(std::holds_alternative<scan::Source>(*msg));
    EXPECT_EQ(std::get<scan::Source>(*msg).source_id, lib.id);
    lib.handle(*msg);
    EXPECT_TRUE(lib.online());
    EXPECT_TRUE(lib.watched());
    EXPECT_EQ(lib.rows(), before);
}

// A root left empty while the source has rows is treated as a missing drive, at every
// place that decides about it.
TEST(SourceOnline, EmptyRootWithRowsIsOffline) {
    SourceLibrary lib;
    lib.file("Kick.wav");
    lib.file("Drums/Snare.wav");
    refresh_source(lib.shared, lib.id);
    const auto before = lib.rows();
    ASSERT_EQ(before.size(), 2u);

    fs::remove_all(lib.root);
    fs::create_directories(lib.root);
    refresh_source(lib.shared, lib.id);
    EXPECT_FALSE(lib.online());
    EXPECT_FALSE(lib.watched());
    EXPECT_EQ(lib.rows(), before);

    check_sources_online(lib.shared);
    EXPECT_FALSE(lib.scan_rx.try_recv());  // not taken for back

    lib.file("Drums/Snare.wav");
    check_sources_online(lib.shared);
    ASSERT_TRUE(lib.scan_rx.try_recv());
}

TEST(SourceOnline, MissingRootAtRefreshKeepsRows) {
    SourceLibrary lib;
    lib.file("Kick.wav");
    refresh_source(lib.shared, lib.id);
    const auto before = lib.rows();
    fs::rename(lib.root, lib.tmp / "Away");
    refresh_source(lib.shared, lib.id);
    EXPECT_FALSE(lib.online());
    EXPECT_FALSE(lib.watched());
    EXPECT_EQ(lib.rows(), before);
}

// The source is removed while its walk runs (the removal does not wait for the scan
// lock): the walk's end must not bring a watcher back for it.
TEST(SourceOnline, SourceRemovedDuringTheWalkGetsNoWatcher) {
    SourceLibrary lib;
    lib.file("Sub/Kick.wav");
    ScanOptions options;
    bool removed = false;
    options.open_dir = [&](int at, const char* name) {
        if (!removed && fs::path(name).filename() == "Sub") {
            removed = true;
            EXPECT_TRUE(remove_library_source(lib.shared, lib.id));
        }
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    refresh_source(lib.shared, lib.id, options);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(lib.source());
    EXPECT_FALSE(lib.watched());
}

// A watcher that is already there stays; stop() is safe under the watchers lock and
// may be repeated.
TEST(SourceOnline, RefreshKeepsOneWatcher) {
    SourceLibrary lib;
    lib.file("Kick.wav");
    refresh_source(lib.shared, lib.id);
    std::shared_ptr<FolderWatcher> first;
    {
        std::lock_guard lock(lib.shared.watchers_mu);
        first = lib.shared.watchers.at(lib.id);
    }
    refresh_source(lib.shared, lib.id);
    std::lock_guard lock(lib.shared.watchers_mu);
    EXPECT_EQ(lib.shared.watchers.at(lib.id), first);
    first->stop();
    first->stop();
}

}  // namespace
}  // namespace vesk::indexer
