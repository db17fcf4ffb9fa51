/*
 * Tests the opening of the library file, its transactions, the reader pool and the statement layer
 * against real SQLite files in temporary folders. Several open tests shape a file by hand or
 * through an earlier open, let go of it, open it again and compare columns, counts or a text dump
 * of the contents. The transaction tests compare the database byte for byte, or look at what a
 * reader sees, after a failure, an exception or a cut. Locks matter throughout: a test that holds
 * a connection must read through another one, or it waits for itself.
 */
#include "db/library_db.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/sample_queries.hpp"
#include "db/schema.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::count;
using testing::exec;
using testing::open_test_library;

// The table name is pasted into the SQL, so it has to be a plain name without quotes. The names
// come in the order the table declares them, and the callers compare that order. The temporary
// lock ends with the statement, while the list owns its strings.
std::vector<std::string> column_names(Db& db, const std::string& table) {
    auto r = db.reader.lock()->query("SELECT name FROM pragma_table_info('" + table + "')", {},
                                     [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<std::string>{};
}

// Every byte of the database as the connection sees it (main file plus WAL).
std::vector<unsigned char> database_bytes(Connection& c) {
    sqlite3_int64 size = 0;
    // With no flags set, sqlite3_serialize hands back a fresh block of memory that belongs to the
    // caller. It is copied into the vector and then released with sqlite3_free, which must come
    // after the copy.
    unsigned char* bytes = sqlite3_serialize(c.handle(), "main", &size, 0);
    std::vector<unsigned char> out(bytes, bytes + size);
    sqlite3_free(bytes);
    return out;
}

// Schema objects and every row of every ordinary table, as text.
std::string dump(Db& db) {
    auto c = db.reader.lock();
    std::string out;
    // Indexes that SQLite makes for UNIQUE columns have no SQL text. Without COALESCE their NULL
    // would make the joined text NULL, and the index would have no line to compare.
    auto objects = c->query(
        "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name",
        {}, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(objects);
    for (const auto& o : *objects)
        out += o + "\n";
    // The pattern leaves out the full-text table and the tables behind it, so a change in the
    // search index does not show in a dump. A test that cares about it has to search it as well.
    auto tables = c->query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'samples_fts%' "
        "ORDER BY name",
        {}, [](const Row& row) { return row.text(0); });
    for (const auto& t : *tables) {
        auto full =
            c->query("SELECT * FROM " + t, {}, [](const Row& row) -> base::Result<std::string> {
                std::string line;
                for (int i = 0; i < row.column_count(); ++i) {
                    const auto b = row.bytes(i);
                    // The type name stands before the value, so the integer 1 and the text 1
                    // differ, and so do NULL and an empty text. Reals go through std::to_string
                    // with six decimals: a change smaller than that is not seen.
                    line += std::string(column_type_name(row.type(i))) + ":"
                            + (row.type(i) == ColumnType::integer ? std::to_string(*row.integer(i))
                               : row.type(i) == ColumnType::real  ? std::to_string(*row.real(i))
                                                                  : std::string(b.begin(), b.end()))
                            + ";";
                }
                return line;
            });
        EXPECT_TRUE(full) << full.error().message;
        out += t + ":\n";
        for (const auto& line : *full)
            out += "  " + line + "\n";
    }
    return out;
}

TEST(LibraryOpen, FreshFileGetsWholeSchemaAndSettingsOnBothConnections) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    ASSERT_TRUE(db);

    const std::vector<std::string> sample_columns = {"id",
                                                     "source_id",
                                                     "path",
                                                     "dir",
                                                     "name",
                                                     "ext",
                                                     "size",
                                                     "mtime",
                                                     "duration",
                                                     "sample_rate",
                                                     "channels",
                                                     "bit_depth",
                                                     "bpm",
                                                     "bpm_source",
                                                     "key_pc",
                                                     "key_mode",
                                                     "key_source",
                                                     "kind",
                                                     "category",
                                                     "auto_tags",
                                                     "user_tags",
                                                     "peak_db",
                                                     "loudness",
                                                     "status",
                                                     "favorite",
                                                     "added_at",
                                                     "play_count",
                                                     "last_played",
                                                     "analysis_version",
                                                     "user_bpm",
                                                     "user_key_pc",
                                                     "user_key_mode",
                                                     "created",
                                                     "beats",
                                                     "bar_beats",
                                                     "rhythm",
                                                     "dir_key",
                                                     "name_key"};
    EXPECT_EQ(column_names(*db, "samples"), sample_columns);
    EXPECT_EQ(column_names(*db, "sources"),
              (std::vector<std::string>{"id", "path", "name", "added_at", "online", "hidden"}));

    // Left out are SQLite's own objects, such as automatic indexes, and the five tables that the
    // full-text index keeps for itself. Sorting by type first puts indexes before tables and
    // tables before triggers.
    auto names = db->reader.lock()->query(
        "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND "
        "name NOT IN ('samples_fts_data', 'samples_fts_idx', "
        "'samples_fts_docsize', 'samples_fts_config', 'samples_fts_content') ORDER BY type, name",
        {}, [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"index:collection_items_sample",
                                                "index:samples_added",
                                                "index:samples_bpm",
                                                "index:samples_dir_name_key",
                                                "index:samples_favorite",
                                                "index:samples_hit_dates",
                                                "index:samples_hit_filters",
                                                "index:samples_hits",
                                                "index:samples_kind_source",
                                                "index:samples_name_key",
                                                "index:samples_played",
                                                "index:samples_source_dir",
                                                "index:samples_stats",
                                                "index:samples_status",
                                                "table:collection_items",
                                                "table:collections",
                                                "table:excluded_dirs",
                                                "table:renders",
                                                "table:sample_features",
                                                "table:sample_rolls",
                                                "table:sample_waveforms",
                                                "table:samples",
                                                "table:samples_fts",
                                                "table:settings",
                                                "table:sources",
                                                "trigger:samples_fts_delete",
                                                "trigger:samples_sort_key_insert",
                                                "trigger:samples_sort_key_update"}));
    EXPECT_EQ(count(*db, "PRAGMA user_version"), kSchemaVersion);

    // First the writer, then a reader. Busy timeout, synchronous, foreign keys and registered
    // functions belong to a connection and not to the file, so having them on one says nothing
    // about the other.
    for (int which = 0; which < 2; ++which) {
        auto c = which == 0 ? db->writer.lock() : db->reader.lock();
        // journal_mode answers with text and the others with an integer, and a typed read refuses
        // the wrong type. So text is tried first, then the integer, and "?" stands for neither.
        auto pragma = [&](const char* sql) {
            auto v = c->query_row(sql, {}, [](const Row& row) { return row.opt_text(0); });
            if (v && *v)
                return **v;
            auto n = c->query_row(sql, {}, [](const Row& row) { return row.integer(0); });
            return n ? std::to_string(*n) : std::string("?");
        };
        EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(pragma("PRAGMA synchronous"), "1");
        EXPECT_EQ(pragma("PRAGMA foreign_keys"), "1");
        EXPECT_EQ(pragma("PRAGMA busy_timeout"), "10000");
        // The point is that the statement runs at all: it fails to prepare on a connection without
        // the NATSORT collation or scale_fit. The value it gives is not looked at.
        EXPECT_TRUE(c->query_row("SELECT 'a' < 'b' COLLATE NATSORT, scale_fit(NULL, 1)", {},
                                 [](const Row& row) { return row.integer(0); }));
    }
    EXPECT_EQ(db->current_generation(), 1u);

    // Defaults of the added columns.
    exec(*db,
         "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
         "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) "
         "VALUES (1, '/s/a.wav', '', 'a', 'wav', 1, 1, 1);");
    EXPECT_EQ(count(*db, "SELECT analysis_version FROM samples"), 0);
    EXPECT_EQ(count(*db, "SELECT hidden FROM sources"), 0);
    EXPECT_EQ(count(*db, "SELECT auto_tags = ',' AND user_tags = ',' FROM samples"), 1);
}

TEST(LibraryOpen, SecondOpenChangesNothingElse) {
    test::TempDir dir;
    {
        auto db = open_test_library(dir);
        ASSERT_TRUE(db);
        exec(*db,
             "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
             "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at, status,"
             " analysis_version, bpm, bpm_source, duration, kind) VALUES "
             "(1, '/s/a.wav', 'Drums', 'a', 'wav', 10, 20, 30, 1, 9, 120.0, 3, 4.0, 1),"
             "(1, '/s/b.mid', '', 'b', 'mid', 10, 20, 30, 1, 1, 90.0, 1, NULL, 2);"
             "INSERT INTO samples_fts (rowid, text) VALUES (1, 'a drums'), (2, 'b midi');"
             "INSERT INTO settings VALUES ('k', 'v');"
             "INSERT INTO collections VALUES (1, 'c', '#fff', 5);"
             "INSERT INTO collection_items VALUES (1, 1, 6);"
             "INSERT INTO excluded_dirs VALUES (1, 'Junk');");
    }
    std::string first;
    {
        auto db = open_test_library(dir);
        first = dump(*db);
    }
    auto db = open_test_library(dir);
    EXPECT_EQ(dump(*db), first);
    // The dump skips the search index, so it is checked by a search: the prefix drum finds "a
    // drums" and not "b midi", which makes 1.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM samples_fts WHERE samples_fts MATCH 'drum*'"), 1);
}

TEST(LibraryOpen, OldShapeFileGainsOnlyTheMissingColumnsInOrder) {
    test::TempDir dir;
    {
        // An old release's file: samples without most added columns (but with user_bpm
        // and rhythm), sources without hidden, and no indexes or full-text table.
        Connection old = *Connection::open(dir / "library.db");
        // user_version is not set, so it is 0, SQLite's default, and the open takes the file for
        // an older one. The samples table has 31 columns here, the waveform among them.
        ASSERT_TRUE(old.execute_batch(
            "CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT "
            "NOT NULL, added_at INTEGER NOT NULL, online INTEGER NOT NULL DEFAULT 1);"
            "CREATE TABLE samples (id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL REFERENCES "
            "sources(id) ON DELETE CASCADE, path TEXT NOT NULL UNIQUE, dir TEXT NOT NULL, name "
            "TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
            "duration REAL, sample_rate INTEGER, channels INTEGER, bit_depth INTEGER, bpm REAL, "
            "bpm_source INTEGER NOT NULL DEFAULT 0, key_pc INTEGER, key_mode INTEGER, key_source "
            "INTEGER NOT NULL DEFAULT 0, kind INTEGER NOT NULL DEFAULT 0, category TEXT, "
            "auto_tags TEXT NOT NULL DEFAULT ',', user_tags TEXT NOT NULL DEFAULT ',', peak_db "
            "REAL, loudness REAL, peaks BLOB, status INTEGER NOT NULL DEFAULT 0, favorite INTEGER "
            "NOT NULL DEFAULT 0, added_at INTEGER NOT NULL, play_count INTEGER NOT NULL DEFAULT "
            "0, last_played INTEGER, user_bpm REAL, rhythm TEXT);"
            "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
            "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at, "
            "user_bpm) VALUES (1, '/s/a.wav', '', 'a', 'wav', 1, 2, 3, 100.0);"));
    }
    auto db = open_test_library(dir);
    ASSERT_TRUE(db);
    const auto cols = column_names(*db, "samples");
    // Its waveform went to a table of its own, and the rows were copied into a table
    // of the current shape, where the added columns come in the order of their adding.
    ASSERT_EQ(cols.size(), 38u);
    // The old 31 columns lose peaks and gain eight: 30 + 8 = 38. The first 28 run from id to
    // last_played, so the ten from index 28 on are checked here. user_bpm and rhythm, which stood
    // last in the old file, now have their places among the added ones.
    EXPECT_EQ(std::vector<std::string>(cols.begin() + 28, cols.end()),
              (std::vector<std::string>{"analysis_version", "user_bpm", "user_key_pc",
                                        "user_key_mode", "created", "beats", "bar_beats", "rhythm",
                                        "dir_key", "name_key"}));
    EXPECT_EQ(column_names(*db, "sources").back(), "hidden");
    // The row is still pending, so no step raises its analysis version and the added column keeps
    // its default 0. The user's tempo comes through the copy.
    EXPECT_EQ(count(*db, "SELECT analysis_version = 0 AND user_bpm = 100.0 FROM samples"), 1);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'samples_fts'"), 1);
}

// One case for the data changes. The columns and values are pasted into one INSERT after the fixed
// ones, so both lists must have the same length and order.
struct OpenStep {
    const char* what;
    const char* columns;  // after the fixed ones: "kind, status, analysis_version, ..."
    const char* values;
    const char* check;  // an expression over the row after open, expected 1
};

// The data changes run on a file that has not seen this schema version (its
// user_version below it), once: rows a current file gains later are left alone.
TEST(LibraryOpen, DataChangesOncePerSchemaVersion) {
    // The labels give the meaning of the codes: kind 0 is a one-shot, 1 a loop and 2 MIDI; status
    // 0 is pending, 1 done and 2 failed; bpm_source 1 is the name, 2 metadata and 3 the audio. The
    // version steps chain within one open. A 20 s loop without a key goes from 6 to 9, while one
    // of 50 s gets to 7 and stays, because the next step does not take it.
    const OpenStep cases[] = {
        {"60 s keyless loop stays at 6", "kind, status, analysis_version, duration",
         "1, 1, 6, 60.0", "analysis_version = 6"},
        {"50 s keyless loop goes to 7 only", "kind, status, analysis_version, duration",
         "1, 1, 6, 50.0", "analysis_version = 7"},
        {"20 s keyless loop goes 6 to 9", "kind, status, analysis_version, duration",
         "1, 1, 6, 20.0", "analysis_version = 9"},
        {"one-shot of 40 s with key goes to 8, not 9 without tempo",
         "kind, status, analysis_version, duration, key_pc, key_mode", "0, 1, 6, 40.0, 2, 0",
         "analysis_version = 8"},
        {"long loop with tempo, key and subdivision goes to 9",
         "kind, status, analysis_version, duration, bpm, bpm_source, key_pc, key_mode, rhythm",
         "1, 1, 8, 60.0, 120.0, 3, 0, 1, "
         "'{\"firstBeat\":0.0,\"beatSeconds\":0.5,\"downbeat\":null,\"barBeats\":null,"
         "\"subdivision\":3}'",
         "analysis_version = 9"},
        {"malformed rhythm neither fails the open nor counts",
         "kind, status, analysis_version, duration, bpm, bpm_source, key_pc, key_mode, rhythm",
         "1, 1, 8, 60.0, 120.0, 3, 0, 1, '{not json'", "analysis_version = 8"},
        {"tempo-less one-shot goes 9 to 10", "kind, status, analysis_version, duration",
         "0, 1, 9, 2.0", "analysis_version = 10"},
        {"one-shot with a tempo stays at 9", "kind, status, analysis_version, duration, bpm",
         "0, 1, 9, 2.0, 90.0", "analysis_version = 9"},
        {"tempo-less loop stays at 9", "kind, status, analysis_version, duration", "1, 1, 9, 4.0",
         "analysis_version = 9"},
        {"MIDI rows are never raised", "kind, status, analysis_version, duration", "2, 1, 6, 20.0",
         "analysis_version = 6"},
        {"pending rows are never raised", "kind, status, analysis_version, duration",
         "1, 0, 6, 20.0", "analysis_version = 6"},
        {"failed rows are never raised", "kind, status, analysis_version, duration",
         "1, 2, 6, 20.0", "analysis_version = 6"},
        {"name tempo on audio is cleared", "kind, bpm, bpm_source", "0, 100.0, 1",
         "bpm IS NULL AND bpm_source = 0"},
        {"metadata tempo on audio is cleared", "kind, bpm, bpm_source", "1, 100.0, 2",
         "bpm IS NULL AND bpm_source = 0"},
        {"audio tempo stays", "kind, bpm, bpm_source", "1, 100.0, 3",
         "bpm = 100.0 AND bpm_source = 3"},
        {"name tempo with a user tempo stays", "kind, bpm, bpm_source, user_bpm",
         "1, 100.0, 1, 101.0", "bpm = 100.0 AND bpm_source = 1"},
        {"MIDI keeps its name tempo", "kind, bpm, bpm_source", "2, 100.0, 1",
         "bpm = 100.0 AND bpm_source = 1"},
    };
    for (const OpenStep& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        {
            auto db = open_test_library(dir);
            ASSERT_TRUE(db);
            exec(*db, std::string("INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', "
                                  "1); INSERT INTO samples (source_id, path, dir, name, ext, "
                                  "size, mtime, added_at, ")
                          + c.columns + ") VALUES (1, '/s/a', '', 'a', 'wav', 1, 1, 1, " + c.values
                          + ");");
        }
        // The lambda is called on the spot so that its library is let go before the next open,
        // while the dump stays.
        const std::string before = [&] {
            auto db = open_test_library(dir);
            return dump(*db);
        }();
        {
            auto db = open_test_library(dir);
            EXPECT_EQ(dump(*db), before);  // the file is current: nothing changes
            // Setting the version back to 0 makes the file look old. This is the one difference
            // between the open above, which changed nothing, and the next one, which must run the
            // steps.
            exec(*db, "PRAGMA user_version = 0");
        }
        auto db = open_test_library(dir);
        ASSERT_TRUE(db);
        EXPECT_EQ(count(*db, std::string("SELECT ") + c.check + " FROM samples"), 1);
        EXPECT_EQ(count(*db, "PRAGMA user_version"), kSchemaVersion);
    }
}

// An earlier file with the collation indexes and no sort keys gets its keys filled
// and loses the two indexes that only this program could read.
TEST(LibraryOpen, EarlierFileGetsSortKeysAndLosesCollationIndexes) {
    test::TempDir dir;
    {
        auto db = open_test_library(dir);
        // The file is made to look old by hand: the keys filled on insert are cleared, the key
        // indexes give way to the two collation indexes, and the version goes back to 0 so that
        // the open has work to do.
        exec(*db,
             "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
             "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) VALUES "
             "(1, '/s/a', 'Kicks', 'kick 10', 'wav', 1, 1, 1);"
             "UPDATE samples SET dir_key = NULL, name_key = NULL;"
             "DROP INDEX samples_dir_name_key; DROP INDEX samples_name_key;"
             "CREATE INDEX samples_dir_name ON samples(dir COLLATE NATSORT, name COLLATE NATSORT);"
             "CREATE INDEX samples_name ON samples(name COLLATE NATSORT);"
             "PRAGMA user_version = 0;");
    }
    auto db = open_test_library(dir);
    ASSERT_TRUE(db);
    // natsort_key runs in the query itself, so the stored key is compared with what the program
    // computes now, and no key bytes have to be written into the test.
    EXPECT_EQ(count(*db,
                    "SELECT name_key = natsort_key('kick 10') AND dir_key = "
                    "natsort_key('Kicks') FROM samples"),
              1);
    // The search is over the SQL of the whole schema and not for the two index names, so a
    // collation index under another name would be found too.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%COLLATE NATSORT%'"),
              0);
    // The triggers keep the keys with renames and moves.
    exec(*db, "UPDATE samples SET name = 'kick 9', dir = 'Drums/Kicks'");
    EXPECT_EQ(count(*db,
                    "SELECT name_key = natsort_key('kick 9') AND dir_key = "
                    "natsort_key('Drums/Kicks') FROM samples"),
              1);
}

// A file from before the hit index of the orders by date gains it, and keeps every row
// as it was.
TEST(LibraryOpen, EarlierFileGetsTheHitIndexOfDatesAndKeepsItsRows) {
    test::TempDir dir;
    std::string before;
    {
        auto db = open_test_library(dir);
        // user_version is left as it is: the file is current in number and lacks just the index,
        // so the open has to add a missing index without an old version to go by.
        exec(*db,
             "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
             "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at, "
             "last_played, play_count, created, bpm) VALUES "
             "(1, '/s/a', '', 'kick a', 'wav', 1, 1, 30, NULL, 0, 5, 120.0),"
             "(1, '/s/b', '', 'kick b', 'wav', 1, 1, 10, 70, 2, NULL, NULL),"
             "(1, '/s/c', '', 'kick c', 'wav', 1, 1, 20, 90, 1, 7, 90.0);"
             "INSERT INTO samples_fts (rowid, text) SELECT id, name FROM samples;"
             "INSERT INTO sample_waveforms VALUES (2, X'0102');"
             "DROP INDEX samples_hit_dates;");
        before = dump(*db);
        EXPECT_EQ(before.find("samples_hit_dates"), std::string::npos);
    }
    auto db = open_test_library(dir);
    ASSERT_TRUE(db);
    const std::string after = dump(*db);
    const std::size_t at = after.find("index samples_hit_dates ");
    ASSERT_NE(at, std::string::npos);
    // Cuts the new index out of the later dump and expects the rest to equal the earlier one.
    // Objects are sorted by name, so samples_hit_filters comes next. The cut runs to that line and
    // not to the next line break, as the SQL of an index may span lines; the + 1 skips the line
    // break itself.
    EXPECT_EQ(
        after.substr(0, at) + after.substr(after.find("\nindex samples_hit_filters ", at) + 1),
        before);
    auto columns = db->reader.lock()->query(
        "SELECT name FROM pragma_index_info('samples_hit_dates') ORDER BY seqno", {},
        [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns,
              (std::vector<std::string>{"id", "kind", "source_id", "favorite", "status", "ext",
                                        "bpm", "duration", "channels", "key_pc", "key_mode",
                                        "added_at", "last_played", "play_count", "created"}));
    auto checked = db->reader.lock()->query_row("PRAGMA integrity_check", {},
                                                [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, "ok");
    // The orders by date read the new index.
    for (const auto& [sort, want] :
         {std::pair<std::string, std::vector<std::int64_t>>{"added", {2, 3, 1}},
          {"played", {3, 2, 1}},
          {"created", {1, 3, 2}}}) {
        // The rows give each order a different answer. added_at is 30, 10, 20, and rising gives 2,
        // 3, 1. last_played is NULL, 70, 90, and latest first gives 3, 2, 1. created is 5, NULL,
        // 7, and rising gives 1, 3, 2. In both columns with a NULL that row comes last.
        SCOPED_TRACE(sort);
        records::QueryRequest r;
        r.filters.text = "kick";
        r.filters.songs_only = false;
        r.sort = sort;
        auto page = query_sample_page(*db, r);
        ASSERT_TRUE(page) << page.error().message;
        std::vector<std::int64_t> ids;
        for (const auto& row : page->rows)
            ids.push_back(row.id);
        EXPECT_EQ(ids, want);
    }
}

// Two programs opening one fresh file at the same moment both succeed: the schema
// goes in one transaction taken after the busy timeout is set.
TEST(LibraryOpen, TwoOpensRacingOnAFreshFileBothSucceed) {
    // A race may not show on one try, so it is run 20 times, with a new folder for each round: a
    // file is fresh only until its first open has set up the schema.
    for (int round = 0; round < 20; ++round) {
        test::TempDir dir;
        std::atomic<int> ready{0};
        base::Result<std::shared_ptr<Db>> results[2] = {base::fail("not run"),
                                                        base::fail("not run")};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                // Spins until both threads have arrived, so that the two opens start as close
                // together as possible. Thread creation would otherwise give the first a head
                // start.
                while (ready.load() < 2) {
                }
                // Each thread writes its own slot, and the slots are read after the joins, so no
                // lock is needed.
                results[i] = open_library_db(dir / "library.db");
            });
        for (auto& t : threads)
            t.join();
        for (auto& r : results) {
            ASSERT_TRUE(r) << "round " << round << ": " << r.error().message;
            EXPECT_EQ(count(**r, "PRAGMA user_version"), kSchemaVersion);
        }
    }
}

TEST(LibraryOpen, DeletingASourceCascades) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    exec(*db,
         "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1), ('/t', 't', 1);"
         "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) VALUES "
         "(1, '/s/a', '', 'a', 'wav', 1, 1, 1), (2, '/t/b', '', 'b', 'wav', 1, 1, 1);"
         "INSERT INTO samples_fts (rowid, text) VALUES (1, 'a'), (2, 'b');"
         "INSERT INTO sample_waveforms VALUES (1, X'01'), (2, X'02');"
         "INSERT INTO sample_features VALUES (1, X'01');"
         "INSERT INTO collections VALUES (1, 'c', 'red', 1);"
         "INSERT INTO collection_items VALUES (1, 1, 1), (1, 2, 1);"
         "INSERT INTO excluded_dirs VALUES (1, 'x'), (2, 'y');");
    ASSERT_TRUE(db->writer.lock()->execute("DELETE FROM sources WHERE id = ?", {sql_int(1)}));
    // CAST reads the number at the front of the joined list. With sample 2 alone the list is "2"
    // and gives 2; had sample 1 stayed, "1,2" would give 1.
    EXPECT_EQ(count(*db, "SELECT CAST(group_concat(id) AS INTEGER) FROM samples"), 2);
    // The full-text table is virtual and cannot have a foreign key, so the cascade alone would
    // leave row 1 in it.
    EXPECT_EQ(count(*db, "SELECT CAST(group_concat(rowid) AS INTEGER) FROM samples_fts"), 2);
    EXPECT_EQ(count(*db, "SELECT CAST(group_concat(sample_id) AS INTEGER) FROM collection_items"),
              2);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM excluded_dirs"), 1);
    EXPECT_EQ(count(*db, "SELECT CAST(group_concat(sample_id) AS INTEGER) FROM sample_waveforms"),
              2);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sample_features"), 0);
}

TEST(LibraryOpen, UnopenableFileIsAnError) {
    test::TempDir dir;
    // SQLite makes a missing file but not a missing folder, so this path cannot be opened.
    auto db = open_library_db(dir / "missing-folder" / "library.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "unable to open database file");
}

TEST(Transactions, FailingBatchLeavesTheFileAsBefore) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    exec(*db,
         "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
         "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) VALUES "
         "(1, '/s/a', '', 'a', 'wav', 1, 1, 1);");
    auto w = db->writer.lock();
    const auto before = database_bytes(*w);
    // Two steps succeed and change pages before the third fails, so the rollback has real changes
    // to undo. The failed VESK_TRY returns its error out of the lambda, and that first error comes
    // back from run_transaction.
    auto result = run_transaction(*w, [&]() -> base::Result<int> {
        VESK_TRY(w->execute("UPDATE samples SET favorite = 1"));
        VESK_TRY(w->execute("INSERT INTO settings VALUES ('a', 'b')"));
        // The path is taken: the third step fails.
        VESK_TRY(
            w->execute("INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, "
                       "added_at) VALUES (1, '/s/a', '', 'a', 'wav', 1, 1, 1)"));
        return 1;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "UNIQUE constraint failed: samples.path");
    EXPECT_TRUE(w->autocommit());
    EXPECT_EQ(database_bytes(*w), before);
    // The writer has a single lock. Kept here, it would make the second lock below wait for this
    // same thread for good.
    w.unlock();
    EXPECT_EQ(db->current_generation(), 1u);

    // A failed COMMIT (a deferred foreign key here) is rolled back as well.
    auto w2 = db->writer.lock();
    auto deferred = run_transaction(*w2, [&]() -> base::Result<void> {
        // Deferring moves the foreign key check to COMMIT. Source 99 does not exist, yet the
        // insert succeeds and the lambda returns success, so the error comes from the commit step.
        // SQLite drops the setting when the transaction ends.
        VESK_TRY(w2->execute_batch("PRAGMA defer_foreign_keys = ON"));
        VESK_TRY(w2->execute("INSERT INTO excluded_dirs VALUES (99, 'x')"));
        return {};
    });
    ASSERT_FALSE(deferred);
    EXPECT_EQ(deferred.error().message, "FOREIGN KEY constraint failed");
    EXPECT_TRUE(w2->autocommit());
    EXPECT_EQ(database_bytes(*w2), before);
}

// An exception between the begin and the commit undoes the transaction, on the writer
// (run_transaction) and on a pooled reader (the page's snapshots): the connection goes
// back outside any transaction, so the reader pins no log and the log moves into the
// file whole.
TEST(Transactions, AnExceptionUndoesTheTransaction) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    exec(*db, "INSERT INTO settings VALUES ('before', '1')");
    {
        auto w = db->writer.lock();
        // The exception passes through run_transaction, which has no catch: neither its error
        // return nor its commit runs, and the end of its Transaction object has to undo the
        // insert.
        EXPECT_THROW(
            run_transaction(*w,
                            [&]() -> base::Result<void> {
                                VESK_TRY(w->execute("INSERT INTO settings VALUES ('a', 'b')"));
                                throw std::runtime_error("out of memory");
                            }),
            std::runtime_error);
        EXPECT_TRUE(w->autocommit());
    }
    try {
        // The lock is declared before the snapshot, so unwinding ends the snapshot first, while
        // the connection is still held. The other way round, another thread could get a connection
        // that is inside a transaction.
        auto r = db->reader.lock();
        auto snapshot = Transaction::begin(*r);
        ASSERT_TRUE(snapshot);
        // A deferred transaction takes no snapshot until its first read. Without this query the
        // reader would pin nothing, and the look at the log below would show nothing.
        EXPECT_EQ(*r->query_row("SELECT count(*) FROM settings WHERE key = 'before'", {},
                                [](const Row& row) { return row.integer(0); }),
                  1);
        throw std::runtime_error("out of memory");
    } catch (const std::runtime_error&) {
    }
    // The pool still has one connection, so the next lock gets the very one that was in the
    // snapshot.
    EXPECT_EQ(db->reader.size(), 1u);
    EXPECT_TRUE(db->reader.lock()->autocommit());
    // This commit is newer than the snapshot. A reader still on the old snapshot would keep the
    // checkpoint below from finishing.
    exec(*db, "INSERT INTO settings VALUES ('after', '1')");
    // Not busy, and the whole log moved: nothing pins it.
    auto w = db->writer.lock();
    // The first column of the answer is the busy flag: 0 when the checkpoint got through. -1
    // stands for a failed query. TRUNCATE then cuts the log to no bytes but leaves the file, hence
    // the size of 0 below.
    auto moved = w->query_row("PRAGMA wal_checkpoint(TRUNCATE)", {},
                              [](const Row& row) { return row.integer(0); });
    EXPECT_EQ(moved.value_or(-1), 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "library.db-wal"), 0u);
}

// Cutting the operations under way ends a long read and a long write at once, each
// answered "interrupted" and the write undone; the next operations run as usual on
// the same connections.
TEST(Transactions, CutOperationsEndWithoutAnEffect) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    std::atomic<bool> writing{false}, reading{false};
    auto write =
        std::async(std::launch::async, [&] { return testing::endless_write(*db, writing); });
    auto read = std::async(std::launch::async, [&] { return testing::endless_read(*db, reading); });
    // Both must be running before the cut. One that starts after it runs as usual, so its get()
    // would never return.
    while (!writing || !reading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    db->cut_operations();
    const auto written = write.get();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "interrupted");
    const auto counted = read.get();
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().message, "interrupted");

    EXPECT_EQ(db->reader.size(), 1u);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM settings WHERE key = 'endless'"), 0);
    exec(*db, "INSERT INTO settings VALUES ('after', '1')");
    EXPECT_EQ(count(*db, "SELECT count(*) FROM settings WHERE key = 'after'"), 1);
    // Nothing is cut that was not under way.
    db->cut_operations();
    // The second cut finds nothing running and must leave no mark that hits the next statement.
    // The one row is 'after'.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM settings"), 1);
}

TEST(Transactions, ReaderSeesTheLastCommittedState) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    auto w = db->writer.lock();
    ASSERT_TRUE(w->execute_batch("BEGIN DEFERRED"));
    ASSERT_TRUE(w->execute("INSERT INTO settings VALUES ('k', 'v')"));
    // Write-ahead logging shows a reader the last commit: 0 while the insert is open, 1 after
    // COMMIT.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM settings"), 0);
    ASSERT_TRUE(w->execute_batch("COMMIT"));
    EXPECT_EQ(count(*db, "SELECT count(*) FROM settings"), 1);
}

// A read is answered while another read holds its connection (here on the same
// thread, where one shared reader would wait for ever), and readers cannot write.
TEST(Readers, AReadIsAnsweredWhileAnotherReadIsBusy) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    exec(*db, "INSERT INTO settings VALUES ('k', 'v')");
    std::vector<ConnectionLock> held;
    // Holds one connection fewer than the pool may have, and the count takes the last. With a
    // capacity of 4, say, three are held in the end. A further connection opens when those in the
    // pool are busy, so the pool has reached its capacity after the loop.
    for (std::size_t i = 0; i + 1 < db->reader.capacity(); ++i) {
        held.push_back(db->reader.lock());
        EXPECT_EQ(count(*db, "SELECT count(*) FROM settings"), 1);
    }
    EXPECT_EQ(db->reader.size(), db->reader.capacity());
    // With every pooled connection held, the indexer's reads still have their own.
    held.push_back(db->reader.lock());
    // Every pooled connection is held by this thread, so a plain lock() here would wait for good.
    // The background connection is not counted in the pool's size.
    auto own = db->reader.lock_background()->query_row(
        "SELECT count(*) FROM settings", {}, [](const Row& row) { return row.integer(0); });
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(*own, 1);
    auto write = held.front()->execute("INSERT INTO settings VALUES ('x', 'y')");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message, "attempt to write a readonly database");
    EXPECT_FALSE(db->reader.lock_background()->execute("INSERT INTO settings VALUES ('x', 'y')"));
}

// The file is readable by a stock SQLite tool, which has neither the collation nor
// the functions of this program.
TEST(LibraryOpen, StockSqliteChecksAndDumpsTheFile) {
    test::TempDir dir;
    {
        auto db = open_test_library(dir);
        exec(*db,
             "INSERT INTO sources (path, name, added_at) VALUES ('/s', 's', 1);"
             "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) VALUES "
             "(1, '/s/a', 'Kicks', 'kick 10', 'wav', 1, 1, 1);"
             "INSERT INTO samples_fts (rowid, text) VALUES (1, 'kick 10 kicks');");
    }
    const std::string db_path = (dir / "library.db").string();
    const auto run = [&](const std::string& args) {
        std::string out;
        FILE* pipe = ::popen(("sqlite3 " + args + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return std::string("popen failed");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int status = ::pclose(pipe);
        return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
    };
    EXPECT_EQ(run("'" + db_path + "' 'PRAGMA integrity_check'"), "ok\n");
    const std::string dumped = run("'" + db_path + "' .dump");
    // The tool ends a dump with COMMIT when it got through and with ROLLBACK after an error, so
    // both are checked.
    EXPECT_NE(dumped.find("COMMIT;"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("ROLLBACK"), std::string::npos) << dumped;
    // VACUUM builds the file anew from its schema, which needs each collation an index names. An
    // index with NATSORT would make it fail here.
    EXPECT_EQ(run("'" + db_path + "' 'VACUUM'"), "");
    // The dump restores into a fresh file that the stock tool checks as well.
    const std::string copy = (dir / "copy.db").string();
    {
        // The dump goes in on standard input. pclose waits for the tool to end, so the copy is
        // complete before it is checked.
        FILE* restore = ::popen(("sqlite3 '" + copy + "'").c_str(), "w");
        ASSERT_NE(restore, nullptr);
        std::fwrite(dumped.data(), 1, dumped.size(), restore);
        ASSERT_EQ(::pclose(restore), 0);
    }
    EXPECT_EQ(run("'" + copy + "' 'PRAGMA integrity_check'"), "ok\n");
}

TEST(Statements, LayerErrorTexts) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    auto c = db->writer.lock();
    ASSERT_TRUE(c->execute_batch("INSERT INTO settings VALUES ('k', 'v')"));
    // Reads strictly: the column must be an integer. The errors for text and NULL below come from
    // this read and not from the SQL.
    const auto read_int = [](const Row& row) {
        return row.integer(0);
    };

    EXPECT_EQ(c->prepare("SELECT 1; SELECT 2").error().message, "Multiple statements provided");
    EXPECT_TRUE(c->prepare("SELECT 1;  \n"));
    EXPECT_EQ(c->execute("DELETE FROM settings WHERE key = ? OR key = ?", {sql_text("k")})
                  .error()
                  .message,
              "Wrong number of parameters passed to query. Got 1, needed 2");
    EXPECT_EQ(c->query_row("SELECT value FROM settings", {}, read_int).error().message,
              "Invalid column type Text at index: 0, name: value");
    EXPECT_EQ(c->query_row("SELECT NULL AS n", {}, read_int).error().message,
              "Invalid column type Null at index: 0, name: n");
    EXPECT_EQ(c->query_row("SELECT 1 FROM settings WHERE key = 'x'", {}, read_int).error().message,
              "Query returned no rows");
    // execute is for statements that return no rows. A query_row that finds no row is an error,
    // unlike a change that touches no row, which reports 0.
    EXPECT_EQ(c->execute("SELECT 1").error().message,
              "Execute returned results - did you mean to call query?");
    EXPECT_EQ(c->execute("UPDATE gone SET a = 1").error().message, "no such table: gone");
    // A real column accepts an integer; a change reports its row count.
    EXPECT_EQ(*c->query_row("SELECT 3", {}, [](const Row& row) { return row.real(0); }), 3.0);
    EXPECT_EQ(*c->execute("UPDATE settings SET value = 'w'"), 1);
    EXPECT_EQ(*c->execute("UPDATE settings SET value = 'w' WHERE key = ?", {sql_text("none")}), 0);
}

TEST(Statements, CacheKeepsSixteenMostRecentlyUsed) {
    test::TempDir dir;
    auto db = open_test_library(dir);
    auto c = db->reader.lock();
    // Walks SQLite's own list of prepared statements on the connection and not the cache's
    // records, so a statement dropped from the cache but not finalized would still be counted.
    auto prepared_count = [&] {
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(c->handle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(c->handle(), s))
            ++n;
        return n;
    };
    sqlite3_stmt* first = nullptr;
    {
        // The block ends the use of the statement and gives it back to the cache; the next block
        // asks for the same SQL and must get the same handle.
        auto s = c->prepare_cached("SELECT ?");
        ASSERT_TRUE(s);
        first = (*s)->handle();
        auto v = (*s)->query_row(std::vector<SqlValue>{sql_int(7)},
                                 [](const Row& row) { return row.integer(0); });
        EXPECT_EQ(*v, 7);
    }
    {
        auto again = c->prepare_cached("SELECT ?");
        EXPECT_EQ((*again)->handle(), first);  // reused, bindings cleared
        EXPECT_EQ(sqlite3_bind_parameter_count((*again)->handle()), 1);
    }
    // "SELECT ?" and these 16 make 17, one more than the cache holds. The one used longest ago
    // goes, and 0 to 15 stay.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(c->prepare_cached("SELECT " + std::to_string(i)));
    EXPECT_EQ(prepared_count(), 16);
    auto cached = [&](const char* sql) {
        for (sqlite3_stmt* s = sqlite3_next_stmt(c->handle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(c->handle(), s))
            if (std::string(sqlite3_sql(s)) == sql)
                return true;
        return false;
    };
    EXPECT_FALSE(cached("SELECT ?"));  // least recently used, dropped
    EXPECT_TRUE(cached("SELECT 0"));
    EXPECT_TRUE(cached("SELECT 15"));
}

TEST(Clock, UnixNowIsTheSystemTime) {
    const auto now = unix_now();
    // The clocks are read one after the other and a second may turn over in between, so one second
    // either way is allowed.
    EXPECT_GE(now, static_cast<std::int64_t>(std::time(nullptr)) - 1);
    EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)) + 1);
}

}  // namespace
}  // namespace vesk::db
