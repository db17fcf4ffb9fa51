#include "db/library_close.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "db/collections.hpp"
#include "db/connection.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a backup of the library file alone holds: a fresh folder with only library.db.
std::int64_t count_in_copy(const fs::path& file, const test::TempDir& dir, const std::string& sql) {
    const fs::path copy = dir / "backup";
    fs::create_directories(copy);
    fs::copy_file(file, copy / "library.db", fs::copy_options::overwrite_existing);
    auto db = open_library_db(copy / "library.db");
    EXPECT_TRUE(db) << db.error().message;
    if (!db)
        return -1;
    auto whole = (*db)->reader.lock()->query_row("PRAGMA integrity_check", {},
                                                 [](const Row& row) { return row.text(0); });
    EXPECT_EQ(whole.value_or("no answer"), "ok");
    return testing::count(**db, sql);
}

std::int64_t collections_in_copy(const fs::path& file, const test::TempDir& dir) {
    return count_in_copy(file, dir, "SELECT count(*) FROM collections WHERE name = 'Last'");
}

void wait_for(const std::atomic<bool>& flag) {
    while (!flag)
        std::this_thread::sleep_for(1ms);
}

// Every connection in use before the close: readers of the pool, the background one,
// the writer. At the close the file holds everything and no log files are left.
TEST(CloseLibrary, LeavesTheFileWholeWithoutLogFiles) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    testing::exec(*db, "INSERT INTO sources (path, name, added_at) VALUES ('/lib', 'Lib', 1)");
    {
        auto a = db->reader.lock();
        auto b = db->reader.lock();  // a second pooled connection
        auto c = db->reader.lock_background();
        EXPECT_EQ(db->reader.size(), 2u);
    }
    ASSERT_TRUE(insert_collection(*db, "Last", "red"));
    ASSERT_TRUE(fs::exists(dir / "library.db-wal"));
    // A read still under way when the close begins: the close waits for it.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        auto held = db->reader.lock();
        reading = true;
        std::this_thread::sleep_for(100ms);
    });
    while (!reading)
        std::this_thread::sleep_for(1ms);
    {
        LibraryClose close(db);
        EXPECT_TRUE(close.wait_for(10s));
    }
    reader.join();
    EXPECT_FALSE(fs::exists(dir / "library.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "library.db-shm"));
    EXPECT_EQ(collections_in_copy(dir / "library.db", dir), 1);
}

// A read that outlasts the wait keeps its connection, and the log with it; the file
// already has every committed change, and the close ends once the read does.
TEST(CloseLibrary, AReadThatOutlastsTheWaitStillLeavesTheFileWhole) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(insert_collection(*db, "Last", "red"));
    auto held = db->reader.lock();
    LibraryClose close(db);
    EXPECT_FALSE(close.wait_for(50ms));
    // The close's thread moves the log into the file while the read holds on; a busy
    // machine may take a while to run it. Looked at quietly: a copy taken while the log
    // moves in may be torn.
    const auto moved_in = [&] {
        const fs::path probe = dir / "probe";
        std::error_code ec;
        fs::create_directories(probe, ec);
        fs::copy_file(dir / "library.db", probe / "library.db",
                      fs::copy_options::overwrite_existing, ec);
        if (ec)
            return false;
        auto copy = Connection::open(probe / "library.db");
        if (!copy)
            return false;
        auto n = copy->query_row("SELECT count(*) FROM collections WHERE name = 'Last'", {},
                                 [](const Row& row) { return row.integer(0); });
        return n && *n == 1;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!moved_in() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(collections_in_copy(dir / "library.db", dir), 1);
    EXPECT_FALSE(close.wait_for(0ms)) << "the close ended while a read held on";
    held.unlock();  // the close goes on and ends
    EXPECT_TRUE(close.wait_for(10s));
}

// A long write and a long read under way when the close begins are cut (each answers
// "interrupted", the write undone), so the close ends at once and still leaves the
// file whole, with nothing beside it.
TEST(CloseLibrary, CutsTheOperationsUnderWay) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(insert_collection(*db, "Last", "red"));
    std::atomic<bool> writing{false}, reading{false};
    auto write =
        std::async(std::launch::async, [&] { return testing::endless_write(*db, writing); });
    auto read = std::async(std::launch::async, [&] { return testing::endless_read(*db, reading); });
    wait_for(writing);
    wait_for(reading);
    {
        LibraryClose close(db);
        EXPECT_TRUE(close.wait_for(60s));
    }
    const auto written = write.get();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "interrupted");
    const auto counted = read.get();
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().message, "interrupted");
    EXPECT_FALSE(fs::exists(dir / "library.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "library.db-shm"));
    EXPECT_EQ(collections_in_copy(dir / "library.db", dir), 1);
    EXPECT_EQ(count_in_copy(dir / "library.db", dir,
                            "SELECT count(*) FROM settings WHERE key = 'endless'"),
              0);
}

// The close takes the connections that are open and opens none: a library whose
// background connection cannot be opened closes all the same.
TEST(CloseLibrary, OpensNoConnection) {
    test::TempDir dir;
    const fs::path file = dir / "library.db";
    ASSERT_TRUE(testing::open_test_library(dir));  // the schema
    auto writer = Connection::open(file);
    auto reader = Connection::open_read_only(file);
    ASSERT_TRUE(writer && reader);
    ASSERT_TRUE(configure_connection(*writer) && configure_connection(*reader));
    int opened = 0;
    auto db = std::make_shared<Db>(std::move(*writer), std::move(*reader),
                                   [&]() -> base::Result<Connection> {
                                       ++opened;
                                       return base::fail("unable to open database file");
                                   });
    ASSERT_TRUE(insert_collection(*db, "Last", "red"));
    EXPECT_EQ(testing::count(*db, "SELECT count(*) FROM collections"), 1);
    { auto fallback = db->reader.lock_background(); }
    const int tried = opened;
    {
        LibraryClose close(db);
        EXPECT_TRUE(close.wait_for(60s));
    }
    EXPECT_EQ(opened, tried);
    EXPECT_FALSE(fs::exists(dir / "library.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "library.db-shm"));
    EXPECT_EQ(collections_in_copy(file, dir), 1);
}

}  // namespace
}  // namespace vesk::db
