#include "db/schema.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.hpp"
#include "db/connection.hpp"
#include "db/sql_value.hpp"

namespace vesk::db {

namespace {

constexpr std::string_view kSourceTable = R"(
CREATE TABLE IF NOT EXISTS sources (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    added_at INTEGER NOT NULL,
    online INTEGER NOT NULL DEFAULT 1
);
)";

// The sample rows without the added columns; `sample_table_sql` names the table.
constexpr std::string_view kSampleTableBody = R"( (
    id INTEGER PRIMARY KEY,
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    path TEXT NOT NULL UNIQUE,
    dir TEXT NOT NULL,
    name TEXT NOT NULL,
    ext TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    duration REAL,
    sample_rate INTEGER,
    channels INTEGER,
    bit_depth INTEGER,
    bpm REAL,
    bpm_source INTEGER NOT NULL DEFAULT 0,
    key_pc INTEGER,
    key_mode INTEGER,
    key_source INTEGER NOT NULL DEFAULT 0,
    kind INTEGER NOT NULL DEFAULT 0,
    category TEXT,
    auto_tags TEXT NOT NULL DEFAULT ',',
    user_tags TEXT NOT NULL DEFAULT ',',
    peak_db REAL,
    loudness REAL,
    status INTEGER NOT NULL DEFAULT 0,
    favorite INTEGER NOT NULL DEFAULT 0,
    added_at INTEGER NOT NULL,
    play_count INTEGER NOT NULL DEFAULT 0,
    last_played INTEGER
);
)";

}  // namespace

const std::string_view kSchemaText = R"(
CREATE INDEX IF NOT EXISTS samples_source_dir ON samples(source_id, dir);
CREATE INDEX IF NOT EXISTS samples_status ON samples(status);
CREATE INDEX IF NOT EXISTS samples_favorite ON samples(favorite) WHERE favorite = 1;
CREATE INDEX IF NOT EXISTS samples_added ON samples(added_at);
CREATE INDEX IF NOT EXISTS samples_played ON samples(last_played) WHERE last_played IS NOT NULL;
CREATE INDEX IF NOT EXISTS samples_bpm ON samples(bpm);
CREATE VIRTUAL TABLE IF NOT EXISTS samples_fts USING fts5(
    text,
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '2 3'
);
CREATE TRIGGER IF NOT EXISTS samples_fts_delete AFTER DELETE ON samples BEGIN
    DELETE FROM samples_fts WHERE rowid = old.id;
END;
CREATE TABLE IF NOT EXISTS sample_waveforms (
    sample_id INTEGER PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
    peaks BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS sample_features (
    sample_id INTEGER PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
    features BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS sample_rolls (
    sample_id INTEGER PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
    roll BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS collections (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_items (
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    sample_id INTEGER NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
    added_at INTEGER NOT NULL,
    PRIMARY KEY (collection_id, sample_id)
);
CREATE INDEX IF NOT EXISTS collection_items_sample ON collection_items(sample_id);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS renders (
    key TEXT PRIMARY KEY,
    path TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS excluded_dirs (
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    dir TEXT NOT NULL,
    PRIMARY KEY (source_id, dir)
);
)";

const AddedColumn kAddedSampleColumns[10] = {
    {"analysis_version", "INTEGER NOT NULL DEFAULT 0"},
    {"user_bpm", "REAL"},
    {"user_key_pc", "INTEGER"},
    {"user_key_mode", "INTEGER"},
    {"created", "INTEGER"},
    {"beats", "REAL"},
    {"bar_beats", "REAL"},
    {"rhythm", "TEXT"},
    {"dir_key", "BLOB"},
    {"name_key", "BLOB"},
};

const AddedColumn kAddedSourceColumn = {"hidden", "INTEGER NOT NULL DEFAULT 0"};

namespace {

base::Result<std::vector<std::string>> column_names(Connection& writer, std::string_view sql) {
    return writer.query(sql, {}, [](const Row& row) { return row.text(0); });
}

base::Result<void> add_column_if_missing(Connection& writer, const std::vector<std::string>& have,
                                         std::string_view table, const AddedColumn& column) {
    if (std::find(have.begin(), have.end(), column.name) != have.end())
        return {};
    std::string sql = "ALTER TABLE ";
    sql += table;
    sql += " ADD COLUMN ";
    sql += column.name;
    sql += ' ';
    sql += column.type;
    return writer.execute_batch(sql);
}

// "name" with any double quote doubled: an identifier read from the file.
std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string sample_table_sql(std::string_view name) {
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += name;
    sql += kSampleTableBody;
    return sql;
}

base::Result<void> add_sample_columns(Connection& writer, std::string_view table) {
    VESK_TRY_ASSIGN(const auto have, column_names(writer, "SELECT name FROM pragma_table_info('"
                                                              + std::string(table) + "')"));
    for (const AddedColumn& column : kAddedSampleColumns)
        VESK_TRY(add_column_if_missing(writer, have, table, column));
    return {};
}

// A stored rhythm text that is not valid JSON counts as having no subdivision
// instead of failing the statement (and with it the open).
constexpr std::string_view kOpenStatements[4] = {
    "UPDATE samples SET bpm = NULL, bpm_source = 0 WHERE kind != ?1 AND bpm_source IN (?2, ?3) "
    "AND user_bpm IS NULL",
    "UPDATE samples SET analysis_version = 7 WHERE status = 1 AND analysis_version = 6 AND kind "
    "!= ?1\n"
    "             AND (kind != ?2 OR key_pc IS NOT NULL OR user_key_pc IS NOT NULL OR duration < "
    "?3)",
    "UPDATE samples SET analysis_version = 8 WHERE status = 1 AND analysis_version = 7 AND kind "
    "!= ?1\n"
    "             AND (key_pc IS NOT NULL OR user_key_pc IS NOT NULL OR duration < 30.0)",
    "UPDATE samples SET analysis_version = 9 WHERE status = 1 AND analysis_version = 8 AND kind "
    "!= ?1\n"
    "             AND (duration < 30.0 OR (bpm IS NOT NULL AND (key_pc IS NOT NULL OR "
    "user_key_pc IS NOT NULL)\n"
    "                 AND CASE WHEN json_valid(rhythm) THEN json_extract(rhythm, "
    "'$.subdivision') END IN (2, 3, 4)))",
};

}  // namespace

base::Result<void> add_missing_columns(Connection& writer) {
    VESK_TRY(add_sample_columns(writer, "samples"));
    VESK_TRY_ASSIGN(const auto source_cols,
                    column_names(writer, "SELECT name FROM pragma_table_info('sources')"));
    return add_column_if_missing(writer, source_cols, "sources", kAddedSourceColumn);
}

base::Result<void> run_open_statements(Connection& writer) {
    VESK_TRY(writer.execute(kOpenStatements[0], {sql_int(2), sql_int(1), sql_int(2)}));
    VESK_TRY(writer.execute(kOpenStatements[1], {sql_int(2), sql_int(1), sql_real(57.0)}));
    VESK_TRY(writer.execute(kOpenStatements[2], {sql_int(2)}));
    VESK_TRY(writer.execute(kOpenStatements[3], {sql_int(2)}));
    return {};
}

// The sort keys follow every insert and every change of a name or folder, whoever
// writes the row; a plain SQLite tool can read, check and dump the file, and only
// fails where it changes a name or folder (it lacks natsort_key). The indexer's
// inserts bring their keys, so the insert trigger's second write is skipped there.
const std::string_view kSortKeyTriggers = R"(
CREATE TRIGGER IF NOT EXISTS samples_sort_key_insert AFTER INSERT ON samples
WHEN new.dir_key IS NULL OR new.name_key IS NULL BEGIN
    UPDATE samples SET dir_key = natsort_key(new.dir), name_key = natsort_key(new.name)
    WHERE id = new.id;
END;
CREATE TRIGGER IF NOT EXISTS samples_sort_key_update AFTER UPDATE OF dir, name ON samples BEGIN
    UPDATE samples SET dir_key = natsort_key(new.dir), name_key = natsort_key(new.name)
    WHERE id = new.id;
END;
)";

const std::string_view kQueryIndexes = R"(
CREATE INDEX IF NOT EXISTS samples_kind_source ON samples(kind, source_id);
CREATE INDEX IF NOT EXISTS samples_dir_name_key ON samples(dir_key, name_key);
CREATE INDEX IF NOT EXISTS samples_name_key ON samples(name_key);
CREATE INDEX IF NOT EXISTS samples_hits ON samples(id, kind, source_id, favorite, status, ext, bpm,
    duration, channels, key_pc, key_mode, name_key);
CREATE INDEX IF NOT EXISTS samples_hit_filters ON samples(id, kind, source_id, favorite, status,
    ext, bpm, duration, channels, key_pc, key_mode);
CREATE INDEX IF NOT EXISTS samples_hit_dates ON samples(id, kind, source_id, favorite, status,
    ext, bpm, duration, channels, key_pc, key_mode, added_at, last_played, play_count, created);
CREATE INDEX IF NOT EXISTS samples_stats ON samples(source_id, kind, favorite, added_at, last_played,
    duration, status, analysis_version);
)";

namespace {

// Data changes that run once, on the first open by a program whose schema version
// is at least the step's; steps run in order and each raises the file's
// user_version. New steps go at the end with the next number.
base::Result<void> fill_sort_keys(Connection& writer) {
    // Indexes of earlier files that used the program's own collation, which no
    // other SQLite tool has.
    VESK_TRY(writer.execute_batch(
        "DROP INDEX IF EXISTS samples_dir_name; DROP INDEX IF EXISTS samples_name;"));
    return writer.execute_batch(
        "UPDATE samples SET dir_key = natsort_key(dir), name_key = natsort_key(name)");
}

// The waveform, the feature vector and the note roll leave the sample rows for
// tables of their own, so that the statements that scan or filter many rows read
// narrow rows. A value is copied as it is stored (type and bytes); a row without
// one gets no row in the new table. Files from before these columns were added
// lack some of them. The sample table is then copied, in row order, into one of
// the current shape that replaces it: the narrow rows fill as few pages as they
// need (dropping the columns in place would leave every page as it was). Runs with
// the foreign keys off (see `apply_schema`), as dropping the old table would
// otherwise delete what refers to its rows; the indexes and triggers that went
// with it are made again after the steps.
base::Result<void> move_large_values(Connection& writer) {
    struct Move {
        std::string_view column, table;
    };
    constexpr Move kMoves[] = {
        {"peaks", "sample_waveforms"},
        {"features", "sample_features"},
        {"roll", "sample_rolls"},
    };
    VESK_TRY_ASSIGN(const auto have,
                    column_names(writer, "SELECT name FROM pragma_table_info('samples')"));
    const auto present = [&](const Move& m) {
        return std::find(have.begin(), have.end(), m.column) != have.end();
    };
    if (std::none_of(std::begin(kMoves), std::end(kMoves), present))
        return {};
    // The copies take seconds per hundred thousand rows, before the program answers.
    base::diag(
        "upgrading the library file (the sample table is rewritten once; a large "
        "library takes a while)");
    for (const Move& m : kMoves) {
        if (!present(m))
            continue;
        const std::string column(m.column), table(m.table);
        VESK_TRY(writer.execute_batch("INSERT INTO " + table + " (sample_id, " + column
                                      + ") SELECT id, " + column + " FROM samples WHERE " + column
                                      + " IS NOT NULL"));
    }
    VESK_TRY(writer.execute_batch(sample_table_sql("samples_rebuilt")));
    VESK_TRY(add_sample_columns(writer, "samples_rebuilt"));
    // Columns this program does not know (a tool's own) go along, with their type.
    VESK_TRY_ASSIGN(
        const auto unknown,
        writer.query("SELECT name, type FROM pragma_table_info('samples') WHERE name NOT IN "
                     "(SELECT name FROM pragma_table_info('samples_rebuilt')) AND name NOT IN "
                     "('peaks', 'features', 'roll') ORDER BY cid",
                     {}, [](const Row& row) -> base::Result<std::pair<std::string, std::string>> {
                         VESK_TRY_ASSIGN(std::string name, row.text(0));
                         VESK_TRY_ASSIGN(std::string type, row.text(1));
                         return std::pair{std::move(name), std::move(type)};
                     }));
    for (const auto& [name, type] : unknown)
        VESK_TRY(writer.execute("ALTER TABLE samples_rebuilt ADD COLUMN " + quoted_name(name) + " "
                                + type));
    VESK_TRY_ASSIGN(const auto kept,
                    column_names(writer, "SELECT name FROM pragma_table_info('samples_rebuilt')"));
    std::string list;
    for (const std::string& name : kept)
        list += (list.empty() ? "" : ", ") + quoted_name(name);
    return writer.execute_batch("INSERT INTO samples_rebuilt (" + list + ") SELECT " + list
                                + " FROM samples ORDER BY id; DROP TABLE samples; ALTER TABLE "
                                  "samples_rebuilt RENAME TO samples;");
}

// Analysis 10 reads a loop's octave from a tempo its name or folder states, reads 3-beat
// bars in loops only and starts a loop's bars where its music starts. A one-shot without
// a tempo and without "bpm" anywhere in its path reads the same: it keeps its result.
base::Result<void> keep_results_analysis_10_reads_alike(Connection& writer) {
    VESK_TRY(writer.execute(
        "UPDATE samples SET analysis_version = 10 WHERE status = 1 AND analysis_version = 9 "
        "AND kind = ?1 AND bpm IS NULL AND instr(lower(path), 'bpm') = 0",
        {sql_int(0)}));
    return {};
}

struct Migration {
    int version;
    base::Result<void> (*run)(Connection& writer);
};

const Migration kMigrations[] = {
    {1, run_open_statements},
    {2, fill_sort_keys},
    {3, move_large_values},
    {4, keep_results_analysis_10_reads_alike},
};

base::Result<std::int64_t> user_version(Connection& writer) {
    return writer.query_row("PRAGMA user_version", {},
                            [](const Row& row) { return row.integer(0); });
}

base::Result<void> make_tables(Connection& writer) {
    VESK_TRY(writer.execute_batch(kSourceTable));
    VESK_TRY(writer.execute_batch(sample_table_sql("samples")));
    VESK_TRY(writer.execute_batch(kSchemaText));
    VESK_TRY(add_missing_columns(writer));
    return writer.execute_batch(kSortKeyTriggers);
}

base::Result<void> apply_schema_steps(Connection& writer) {
    VESK_TRY(make_tables(writer));
    VESK_TRY_ASSIGN(const std::int64_t have, user_version(writer));
    for (const Migration& m : kMigrations)
        if (have < m.version)
            VESK_TRY(m.run(writer));
    if (have < kSchemaVersion)
        VESK_TRY(make_tables(writer));  // what a step's rebuilt table lost
    VESK_TRY(writer.execute_batch(kQueryIndexes));
    if (have < kSchemaVersion)
        VESK_TRY(writer.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion)));
    return {};
}

base::Result<void> apply_in_transaction(Connection& writer) {
    // One immediate transaction: a second program opening the same fresh file waits
    // (under the busy timeout) and then finds every table and column in place.
    VESK_TRY(writer.execute_batch("BEGIN IMMEDIATE"));
    if (auto done = apply_schema_steps(writer); !done) {
        (void)writer.execute_batch("ROLLBACK");
        return done;
    }
    if (auto committed = writer.execute_batch("COMMIT"); !committed) {
        (void)writer.execute_batch("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace

base::Result<void> apply_schema(Connection& writer) {
    // A step may replace a table that others refer to, which must not delete the
    // referring rows; the setting can only change outside a transaction.
    VESK_TRY_ASSIGN(
        const std::int64_t keys_on,
        writer.query_row("PRAGMA foreign_keys", {}, [](const Row& row) { return row.integer(0); }));
    VESK_TRY(writer.execute_batch("PRAGMA foreign_keys = OFF"));
    auto applied = apply_in_transaction(writer);
    if (keys_on != 0)
        VESK_TRY(writer.execute_batch("PRAGMA foreign_keys = ON"));
    return applied;
}

}  // namespace vesk::db
