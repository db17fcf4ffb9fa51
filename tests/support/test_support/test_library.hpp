#pragma once

// Test helpers: a library file in a temporary folder and rows written with plain SQL.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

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

// Operations that run until they are cut, each setting `running` once it is under way
// (the read from inside its statement). Their result is the cut's error.
inline base::Result<std::int64_t> endless_read(Db& db, std::atomic<bool>& running) {
    auto r = db.reader.lock();
    sqlite3_create_function_v2(
        r->handle(), "note_running", 0, SQLITE_UTF8, &running,
        [](sqlite3_context* context, int, sqlite3_value**) {
            static_cast<std::atomic<bool>*>(sqlite3_user_data(context))->store(true);
            sqlite3_result_int(context, 1);
        },
        nullptr, nullptr, nullptr);
    return r->query_row(
        "WITH RECURSIVE c(x) AS (SELECT note_running() UNION ALL SELECT x + 1 FROM c) "
        "SELECT count(*) FROM c",
        {}, [](const Row& row) { return row.integer(0); });
}

// One short statement after another in one transaction, as a change of many rows runs:
// a setting and a full-text row rewritten again and again.
inline base::Result<void> endless_write(Db& db, std::atomic<bool>& running) {
    auto w = db.writer.lock();
    return run_transaction(*w, [&]() -> base::Result<void> {
        running = true;
        for (;;) {
            VESK_TRY(
                w->execute("INSERT INTO settings (key, value) VALUES ('endless', 0) "
                           "ON CONFLICT (key) DO UPDATE SET value = value + 1"));
            VESK_TRY(w->execute("DELETE FROM samples_fts WHERE rowid = 1"));
            VESK_TRY(w->execute("INSERT INTO samples_fts (rowid, text) VALUES (1, 'endless')"));
        }
    });
}

}  // namespace vesk::db::testing
