#pragma once

// Test helpers: a library file in a temporary folder and rows written with plain SQL.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/library_db.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::db::testing {

inline std::shared_ptr<Db> open_test_library(const test::TempDir& dir,
                                             const std::string& name = "library.db") {
    auto db = open_library_db(dir / name);
    if (!db) {
        ADD_FAILURE() << db.error().message;
        return nullptr;
    }
    return *db;
}

// Runs SQL on the writer connection, failing the test on error.
inline void exec(Db& db, const std::string& sql) {
    auto w = db.writer.lock();
    auto r = w->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
}

inline std::int64_t count(Db& db, const std::string& sql) {
    auto r = db.reader.lock()->query_row(sql, {}, [](const Row& row) { return row.integer(0); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : -1;
}

}  // namespace vesk::db::testing
