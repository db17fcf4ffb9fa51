/*
 * Checks how the three large values get to their own tables, both when a file of the previous
 * shape is opened and when they are stored one sample at a time. The first two tests build such a
 * file on a bare connection, turn its rows to text, open it as a library and compare the text
 * again. The values are read from the sample row before the move and from the side tables after
 * it, so equal strings mean equal values. The last test stores, replaces and deletes through the
 * writer.
 */
#include "db/large_values.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/previous_shape.hpp"
#include "db/sample_rows.hpp"
#include "db/schema.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::count;
using testing::exec;
using testing::open_test_library;

// Rows of every kind in a file of the previous shape.
constexpr const char* kPreviousRows = R"(
INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, duration, bpm, key_pc,
    key_mode, kind, category, auto_tags, user_tags, peak_db, status, favorite, added_at,
    analysis_version, user_bpm, created, rhythm, dir_key, name_key, peaks, features, roll)
SELECT i, 1, '/lib/' || i || CASE i % 3 WHEN 2 THEN '.mid' ELSE '.wav' END, 'Dir ' || (i % 7),
    'name ' || i, CASE i % 3 WHEN 2 THEN 'mid' ELSE 'wav' END, i * 10, i * 20, i / 7.0,
    CASE WHEN i % 4 = 0 THEN NULL ELSE 60 + i % 90 END, CASE WHEN i % 5 = 0 THEN NULL ELSE i % 12 END,
    i % 3, i % 3, 'Cat ' || (i % 4), ',a' || (i % 5) || ',', ',u,', -(i % 30) / 3.0,
    CASE WHEN i % 11 = 0 THEN 0 ELSE 1 END, i % 2, 1000 + i,
    -- Tempo-less one-shots at the version their results are kept at on open.
    CASE WHEN i % 12 = 0 THEN 10 ELSE 9 END, NULL, 500 + i, '{"beat":' || i || '}',
    randomblob(8), randomblob(12),
    -- Audio rows have a waveform (one of them empty) and most have features; MIDI rows
    -- a roll (some long); rows not yet analysed have none.
    CASE WHEN i % 11 = 0 OR i % 3 = 2 THEN NULL WHEN i = 4 THEN X'' ELSE randomblob(512) END,
    CASE WHEN i % 11 = 0 OR i % 3 = 2 OR i % 13 = 0 THEN NULL ELSE randomblob(244) END,
    CASE WHEN i % 11 = 0 OR i % 3 != 2 THEN NULL ELSE randomblob(4 * (i % 50) * (i % 50)) END
FROM n;
INSERT INTO samples_fts (rowid, text) SELECT id, name FROM samples;
INSERT INTO collections VALUES (1, 'c', 'red', 1);
INSERT INTO collection_items VALUES (1, 4, 1), (1, 5, 1);
)";

// Runs a query of one text column. A failed query is reported with its SQL and gives an empty
// list; the check for 300 rows in the first test keeps two failed reads from comparing equal.
std::vector<std::string> texts(Connection& c, const std::string& sql) {
    auto r = c.query(sql, {}, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << r.error().message << "\n" << sql;
    return r ? *r : std::vector<std::string>{};
}

// Every row of the samples table as text, each value quoted with its type; the
// three moved values last, from wherever `from` puts them.
std::vector<std::string> sample_values(Connection& c, const std::string& from) {
    // The column names come from the table itself, so a column added by hand is compared too.
    // quote() turns NULL into the word NULL; a bare NULL in a chain of || would make the whole row
    // NULL.
    std::string kept;
    for (const std::string& name :
         texts(c,
               "SELECT name FROM pragma_table_info('samples') WHERE name NOT IN "
               "('peaks', 'features', 'roll') ORDER BY cid"))
        kept += "quote(s.\"" + name + "\") || '|' || ";
    return texts(c, "SELECT " + kept + from + " ORDER BY s.id");
}

constexpr const char* kInRows =
    "quote(s.peaks) || '|' || quote(s.features) || '|' || quote(s.roll) FROM samples s";
// A left join gives NULL where a side table has no row, and that quotes the same as a NULL in the
// old column. With an inner join such samples would drop out.
constexpr const char* kInTables =
    "quote(w.peaks) || '|' || quote(f.features) || '|' || quote(r.roll) FROM samples s "
    "LEFT JOIN sample_waveforms w ON w.sample_id = s.id "
    "LEFT JOIN sample_features f ON f.sample_id = s.id "
    "LEFT JOIN sample_rolls r ON r.sample_id = s.id";

// Both arguments go to the shell inside single quotes, so neither may contain one. Error output is
// merged into the result and a nonzero status is put in front, so a failed run cannot equal the
// expected text.
std::string stock_sqlite(const std::string& path, const std::string& sql) {
    std::string out;
    FILE* pipe = ::popen(("sqlite3 '" + path + "' '" + sql + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

TEST(LargeValues, PreviousFileKeepsEveryValueWhenTheyMoveToTheirTables) {
    test::TempDir dir;
    std::vector<std::string> before, collection_before;
    {
        Connection old = *Connection::open(dir / "library.db");
        ASSERT_TRUE(old.execute_batch(std::string(testing::kPreviousShape) + kPreviousRows));
        // A column some other tool added goes along.
        ASSERT_TRUE(
            old.execute_batch("ALTER TABLE samples ADD COLUMN \"my rating\" NUMERIC;"
                              "UPDATE samples SET \"my rating\" = id % 6 WHERE id > 2"));
        before = sample_values(old, kInRows);
        collection_before =
            texts(old, "SELECT CAST(sample_id AS TEXT) FROM collection_items ORDER BY 1");
    }
    // Rows are ordered by id from 1, so before[3] is sample 4.
    ASSERT_EQ(before.size(), 300u);
    ASSERT_NE(before[3].find("|X''|"), std::string::npos);  // the empty waveform

    auto db = open_test_library(dir);
    ASSERT_TRUE(db);
    {
        auto r = db->reader.lock();
        EXPECT_EQ(sample_values(*r, kInTables), before);
        EXPECT_EQ(texts(*r, "SELECT CAST(sample_id AS TEXT) FROM collection_items ORDER BY 1"),
                  collection_before);
        EXPECT_EQ(texts(*r,
                        "SELECT name FROM pragma_table_info('samples') WHERE name IN "
                        "('peaks', 'features', 'roll')"),
                  std::vector<std::string>{});
    }
    EXPECT_EQ(count(*db, "PRAGMA user_version"), kSchemaVersion);
    // A row without a value has no row in that value's table.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sample_waveforms"), 300 - 100 - 18);
    // Samples with i % 3 = 2 are MIDI: 100 of 300. Of the 27 multiples of 11, which have no values
    // yet, 9 are MIDI and 18 audio, so 182 waveforms and 91 rolls remain. The empty waveform of
    // sample 4 counts as a row.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sample_rolls"), 100 - 9);

    // The page reads the moved values of its rows.
    auto sample = sample_by_id(*db, 4);
    ASSERT_TRUE(sample && *sample);
    EXPECT_EQ((*sample)->peaks, "");
    EXPECT_FALSE((*sample)->roll);

    // The library's handle is dropped before another process opens the file. foreign_key_check
    // prints a line per violation, so no output means none.
    db.reset();
    const std::string path = (dir / "library.db").string();
    EXPECT_EQ(stock_sqlite(path, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(stock_sqlite(path, "PRAGMA foreign_key_check"), "");
}

// The move runs in the open's one transaction: when it cannot finish (here a view of
// the user's reads a moved column, so the column cannot go), the open fails and the
// file is as it was.
TEST(LargeValues, MoveThatCannotFinishLeavesTheFileAsItWas) {
    test::TempDir dir;
    std::vector<std::string> before;
    {
        Connection old = *Connection::open(dir / "library.db");
        ASSERT_TRUE(old.execute_batch(std::string(testing::kPreviousShape) + kPreviousRows));
        ASSERT_TRUE(old.execute_batch("CREATE VIEW rolls AS SELECT id, roll FROM samples"));
        before = sample_values(old, kInRows);
    }
    auto db = open_library_db(dir / "library.db");
    ASSERT_FALSE(db);
    // A plain open runs no schema step, so looking at the file does not start the move again.
    Connection again = *Connection::open(dir / "library.db");
    EXPECT_EQ(sample_values(again, kInRows), before);
    // The underscore is escaped because LIKE takes a bare one as any character: 'sample_%' would
    // also find samples, which is still there.
    EXPECT_EQ(texts(again,
                    "SELECT name FROM sqlite_master WHERE name LIKE 'sample\\_%' ESCAPE "
                    "'\\'"),
              std::vector<std::string>{});
    EXPECT_EQ(
        *again.query_row("PRAGMA user_version", {}, [](const Row& row) { return row.integer(0); }),
        2);
}

TEST(LargeValues, StoringReplacesOrRemovesEachValueAndDeletingTheSampleRemovesAll) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    ASSERT_TRUE(db);
    exec(
        *db,
        "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) "
        "VALUES (1, 1, '/s/a', '', 'a', 'wav', 1, 1, 1), (2, 1, '/s/b', '', 'b', 'wav', 1, 1, 1);");
    const auto values = [&](std::int64_t id) {
        auto r = db->reader.lock();
        const auto v =
            texts(*r, "SELECT " + std::string(kInTables) + " WHERE s.id = " + std::to_string(id));
        return v.empty() ? std::string("no row") : v.front();
    };
    const auto store = [&](std::int64_t id, const LargeValues& v) {
        auto w = db->writer.lock();
        auto done = run_transaction(*w, [&] { return store_large_values(*w, id, v); });
        ASSERT_TRUE(done) << done.error().message;
    };
    store(1, {Blob{1, 2}, Blob{3}, std::nullopt});
    store(2, {std::nullopt, std::nullopt, Blob{9}});
    EXPECT_EQ(values(1), "X'0102'|X'03'|NULL");
    EXPECT_EQ(values(2), "NULL|NULL|X'09'");
    // Each value takes a different way: the waveform is replaced by an empty blob, which reads X''
    // and not NULL, the features row is deleted, and the roll gets its first row.
    store(1, {Blob{}, std::nullopt, Blob{7, 7}});
    EXPECT_EQ(values(1), "X''|NULL|X'0707'");

    exec(*db, "DELETE FROM samples WHERE id = 1");
    // The second store already removed the features of sample 1, so only the other two tables are
    // looked at.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sample_waveforms WHERE sample_id = 1"), 0);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sample_rolls WHERE sample_id = 1"), 0);
    EXPECT_EQ(values(2), "NULL|NULL|X'09'");
}

}  // namespace
}  // namespace vesk::db
