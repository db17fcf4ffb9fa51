#include "db/process_settings.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

// Memory statistics were off before SQLite started: the library's own connections
// allocate all the time, and SQLite counts none of it. With statistics kept, the
// open and the queries below count several hundred kilobytes in thousands of
// allocations.
TEST(ProcessSettings, MemoryIsNotCountedFromTheFirstConnectionOn) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    testing::exec(*db, "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/l', 'L', 1)");
    EXPECT_GE(testing::count(*db, "SELECT count(*) FROM sqlite_schema"), 1);

    for (const auto& [what, op] : {std::pair{"bytes in use", SQLITE_STATUS_MEMORY_USED},
                                   std::pair{"allocations", SQLITE_STATUS_MALLOC_COUNT}}) {
        SCOPED_TRACE(what);
        sqlite3_int64 now = -1, highest = -1;
        ASSERT_EQ(sqlite3_status64(op, &now, &highest, 0), SQLITE_OK);
        EXPECT_EQ(now, 0);
        EXPECT_EQ(highest, 0);
    }
    // Later opens take the settings as they are.
    EXPECT_TRUE(apply_process_settings());
}

}  // namespace
}  // namespace vesk::db
