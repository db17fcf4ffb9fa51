/*
 * Writes and reads the sample rows that mirror a source's files. Writing functions lock db.writer,
 * run statements that belong together in one transaction and, on success, raise the generation;
 * storing creation times is the exception and leaves it alone. Lookups use db.reader. The upsert
 * derives metadata from a file's name and folders, lays the stored user values over it, then
 * writes the sample row and its full-text row in the same transaction, so the two cannot drift
 * apart.
 */
#include "db/scanned_files.hpp"

#include "db/index_text.hpp"
#include "db/library_db.hpp"
#include "db/metadata_values.hpp"
#include "db/natsort.hpp"
#include "db/sample_rows.hpp"
#include "db/tag_list.hpp"
#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "meta/resolve_metadata.hpp"
#include "midi/midi_part.hpp"

namespace vesk::db {

namespace {

// Status is a literal 0, so the 20 columns take 19 bound values. A path that is already taken
// inserts nothing instead of failing, which the upsert reads from the returned count of 0.
constexpr std::string_view kInsertSample =
    "INSERT INTO samples(source_id, path, dir, name, ext, size, mtime, bpm, bpm_source, key_pc, "
    "key_mode, key_source, kind, category, auto_tags, status, added_at, created, dir_key, "
    "name_key) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?) ON "
    "CONFLICT(path) DO NOTHING";
// Columns not named here, such as the user's values and added_at, keep what they hold. COALESCE
// leaves the stored creation time in place when the scan brings none. The id is bound last.
constexpr std::string_view kUpdateSample =
    "UPDATE samples SET size = ?, mtime = ?, bpm = ?, bpm_source = ?, key_pc = ?, key_mode = ?, "
    "key_source = ?, kind = ?, category = ?, auto_tags = ?, status = 0, rhythm = NULL, duration "
    "= NULL, created = COALESCE(?, created) WHERE id = ?";
constexpr std::string_view kDeleteFts = "DELETE FROM samples_fts WHERE rowid = ?";
constexpr std::string_view kInsertFts = "INSERT INTO samples_fts(rowid, text) VALUES(?, ?)";
// read_user_values relies on this column order: the tags at 0, the overrides from 1 on.
constexpr std::string_view kUserValues =
    "SELECT user_tags, user_bpm, user_key_pc, user_key_mode FROM samples WHERE id = ?";

// (path = file) OR (whole source) OR (the folder and below).
constexpr std::string_view kScopeTest =
    "(path = ?2 OR ?3 = '' OR dir = ?3 OR substr(dir, 1, length(?3) + 1) = ?3 || '/')";

// Given with the row, so that the schema's trigger has nothing to fill in.
SqlValue sort_key(std::string_view text) {
    const std::string key = natsort_key(text);
    // Bound as a blob, so SQLite compares the keys byte by byte, whatever the column's collation.
    return SqlValue(Blob(key.begin(), key.end()));
}

// What a rescan carries over from the stored row: the tags go into the new full-text row, the
// overrides replace the tempo and key found in the name.
struct UserValues {
    std::string user_tags;
    UserOverrides overrides;
};

base::Result<UserValues> read_user_values(const Row& row) {
    UserValues v;
    VESK_TRY_ASSIGN(v.user_tags, row.text(0));
    VESK_TRY_ASSIGN(v.overrides, read_user_overrides(row, 1));
    return v;
}

// The path leaves through the reference because it becomes the map key and is no part of
// StoredFileRow. The columns must come in the order in which source_file_rows selects them.
base::Result<StoredFileRow> read_stored_file_row(const Row& row, std::string& path) {
    StoredFileRow r;
    VESK_TRY_ASSIGN(path, row.text(0));
    VESK_TRY_ASSIGN(r.id, row.integer(1));
    VESK_TRY_ASSIGN(r.size, row.integer(2));
    VESK_TRY_ASSIGN(r.mtime, row.integer(3));
    VESK_TRY_ASSIGN(r.created, row.opt_integer(4));
    return r;
}

}  // namespace

meta::ResolvedMetadata scanned_file_metadata(std::string_view dir, std::string_view name,
                                             std::string_view ext) {
    const meta::NameMetadata name_metadata = meta::parse_name_metadata(name, dir_segments(dir));
    if (ext == "midi" || ext == "mid")
        return midi::midi_part_from_name(name_metadata);
    return meta::resolve_name_and_tags(name_metadata, meta::FileTags{}, std::nullopt);
}

// Override::none keeps the found value, Override::set replaces it, and the remaining state empties
// it. An emptied value is also marked as the user's, which tells it apart from one that was simply
// not found.
void apply_user_overrides(meta::ResolvedMetadata& m, const UserOverrides& o) {
    if (o.tempo != Override::none) {
        m.bpm = o.tempo == Override::set ? std::optional<double>(o.bpm) : std::nullopt;
        m.bpm_source = meta::kSourceUser;
    }
    if (o.key_state != Override::none) {
        if (o.key_state == Override::set) {
            m.key_mode = o.key.mode;
            m.key_pc = o.key.pc;
        } else {
            // Mode 255 means no key; such a key ends up as NULL in both key columns.
            m.key_mode = 255;
            m.key_pc = 0;
        }
        m.key_source = meta::kSourceUser;
    }
}

base::Result<void> upsert_scanned_samples(Db& db, std::int64_t source_id,
                                          std::string_view source_name,
                                          std::span<const ScannedFile> files) {
    auto w = db.writer.lock();
    auto done = run_transaction(*w, [&]() -> base::Result<void> {
        // The five statements are prepared once and reused for each file of the batch. If one
        // can't be prepared, the error leaves the lambda and the transaction fails.
        VESK_TRY_ASSIGN(Statement insert, w->prepare(kInsertSample));
        VESK_TRY_ASSIGN(Statement update, w->prepare(kUpdateSample));
        VESK_TRY_ASSIGN(Statement delete_fts, w->prepare(kDeleteFts));
        VESK_TRY_ASSIGN(Statement insert_fts, w->prepare(kInsertFts));
        VESK_TRY_ASSIGN(Statement user_values, w->prepare(kUserValues));
        // Taken once, so all new rows of a batch share the same added_at.
        const std::int64_t added_at = unix_now();
        for (const ScannedFile& file : files) {
            meta::ResolvedMetadata m = scanned_file_metadata(file.dir, file.name, file.ext);
            // A lone comma is the stored form of an empty tag list; one tag looks like ",warm,".
            std::string user_tags = ",";
            if (file.existing_id) {
                // query_row fails if the row has been deleted since the caller learned its id, and
                // that undoes the whole batch.
                VESK_TRY_ASSIGN(
                    UserValues stored,
                    user_values.query_row(std::vector<SqlValue>{sql_int(*file.existing_id)},
                                          read_user_values));
                // Must run before the bound values and the full-text are built from m; otherwise a
                // rescan would put the found tempo and key in place of the user's.
                apply_user_overrides(m, stored.overrides);
                user_tags = std::move(stored.user_tags);
            }
            const SqlValue bpm = sql_optional(m.bpm);
            const SqlValue category = sql_optional(m.category);
            const std::string auto_tags = tag_list_text(m.auto_tags);
            std::int64_t id = 0;
            if (file.existing_id) {
                id = *file.existing_id;
                VESK_TRY(update.execute({sql_int(file.size), sql_int(file.mtime), bpm,
                                         sql_int(m.bpm_source), detail::key_pc_value(m),
                                         detail::key_mode_value(m), sql_int(m.key_source),
                                         sql_int(m.kind), category, sql_text(auto_tags),
                                         sql_optional(file.created), sql_int(id)}));
                // The old text has to go first, because the insert below uses the same rowid
                // again.
                VESK_TRY(delete_fts.execute({sql_int(id)}));
            } else {
                VESK_TRY_ASSIGN(
                    const std::int64_t inserted,
                    insert.execute(
                        {sql_int(source_id), sql_text(file.path), sql_text(file.dir),
                         sql_text(file.name), sql_text(file.ext), sql_int(file.size),
                         sql_int(file.mtime), bpm, sql_int(m.bpm_source), detail::key_pc_value(m),
                         detail::key_mode_value(m), sql_int(m.key_source), sql_int(m.kind),
                         category, sql_text(auto_tags), sql_int(added_at),
                         sql_optional(file.created), sort_key(file.dir), sort_key(file.name)}));
                // The path belongs to another row (a folder inside another source):
                // that row stays as it is, and the rest of the batch goes on.
                if (inserted == 0)
                    continue;
                // Valid only after the check above: an insert that did nothing leaves the id of an
                // earlier insert here, and the text would be filed under the wrong sample.
                id = w->last_insert_rowid();
            }
            const std::string text = fts_text_with_user_tags(
                fts_text(source_name, file.dir, file.name, file.ext, m), user_tags);
            VESK_TRY(insert_fts.execute({sql_int(id), sql_text(text)}));
        }
        return {};
    });
    // A batch that was rolled back changed nothing, so the generation stays.
    if (done)
        db.raise_generation();
    return done;
}

base::Result<std::unordered_map<std::string, StoredFileRow>> source_file_rows(
    Db& db, std::int64_t source_id, const std::optional<PathScope>& scope) {
    std::string sql = "SELECT path, id, size, mtime, created FROM samples WHERE source_id = ?1";
    std::vector<SqlValue> values;
    values.reserve(3);
    values.emplace_back(source_id);
    if (scope) {
        // The test compares a prefix with substr, so "%" and "_" in folder names are plain
        // characters, as they would not be with LIKE. The added slash keeps siblings out: for
        // "Drums", the first six characters must be "Drums/", which takes "Drums/Kicks" but not
        // "Drumsets". It expects the source id, path and dir as ?1, ?2 and ?3, in that order.
        sql += " AND ";
        sql += kScopeTest;
        values.emplace_back(scope->path);
        values.emplace_back(scope->dir);
    }
    std::unordered_map<std::string, StoredFileRow> rows;
    // Declared before the statement, so the statement is destroyed while the lock is still held.
    auto r = db.reader.lock();
    VESK_TRY_ASSIGN(Statement stmt, r->prepare(sql));
    VESK_TRY(stmt.bind(values));
    for (;;) {
        VESK_TRY_ASSIGN(const bool more, stmt.step());
        if (!more)
            break;
        std::string path;
        VESK_TRY_ASSIGN(StoredFileRow row, read_stored_file_row(stmt.row(), path));
        rows.insert_or_assign(std::move(path), row);
    }
    return rows;
}

// An id without a row deletes nothing and is no error. The statement names only samples; the
// schema's trigger removes the full-text rows.
base::Result<void> delete_samples(Db& db, std::span<const std::int64_t> ids) {
    auto w = db.writer.lock();
    auto done = run_transaction(*w, [&]() -> base::Result<void> {
        VESK_TRY_ASSIGN(Statement del, w->prepare("DELETE FROM samples WHERE id = ?"));
        for (const std::int64_t id : ids)
            VESK_TRY(del.execute({sql_int(id)}));
        return {};
    });
    if (done)
        db.raise_generation();
    return done;
}

base::Result<void> store_created_times(
    Db& db, std::span<const std::pair<std::int64_t, std::int64_t>> times) {
    // Checked before locking, so a call with nothing to store doesn't wait for a busy writer.
    if (times.empty())
        return {};
    auto w = db.writer.lock();
    return run_transaction(*w, [&]() -> base::Result<void> {
        VESK_TRY_ASSIGN(Statement update,
                        w->prepare("UPDATE samples SET created = ? WHERE id = ?"));
        // The pairs hold the id first, but the statement takes it second.
        for (const auto& [id, created] : times)
            VESK_TRY(update.execute({sql_int(created), sql_int(id)}));
        return {};
    });
}

// A path without a row is a success that holds an empty optional; an error means that the query
// itself failed.
base::Result<std::optional<std::int64_t>> sample_id_for_path(Db& db, std::string_view path) {
    auto r = db.reader.lock();
    return r->query_optional("SELECT id FROM samples WHERE path = ?",
                             std::vector<SqlValue>{sql_text(std::string(path))}, read_id_column);
}

base::Result<void> move_sample_row(Db& db, std::int64_t id, std::int64_t source_id,
                                   std::string_view path, std::string_view dir,
                                   std::string_view name, std::int64_t size, std::int64_t mtime) {
    auto w = db.writer.lock();
    auto done = run_transaction(*w, [&]() -> base::Result<void> {
        // Frees the target path first, since paths are unique and the update would otherwise fail.
        // The id test spares the moved row itself when it already has this path.
        VESK_TRY(w->execute("DELETE FROM samples WHERE path = ?1 AND id != ?2",
                            {sql_text(std::string(path)), sql_int(id)}));
        VESK_TRY(w->execute(
            "UPDATE samples SET source_id = ?, path = ?, dir = ?, name = ?, size = ?, mtime = ? "
            "WHERE id = ?",
            {sql_int(source_id), sql_text(std::string(path)), sql_text(std::string(dir)),
             sql_text(std::string(name)), sql_int(size), sql_int(mtime), sql_int(id)}));
        // Comes after the update, so that the text is built from the new name, folder and source,
        // and in the same transaction, so that a failure here undoes the move as well.
        return rebuild_fts_row(*w, id);
    });
    if (done)
        db.raise_generation();
    return done;
}

// Paths without a row are dropped, so the result can be shorter than the input and positions need
// not match. A path given twice yields its id twice.
base::Result<std::vector<std::int64_t>> lookup_ids_for_paths(Db& db,
                                                             std::span<const std::string> paths) {
    std::vector<std::int64_t> ids;
    auto r = db.reader.lock();
    VESK_TRY_ASSIGN(Statement select, r->prepare("SELECT id FROM samples WHERE path = ?"));
    for (const std::string& path : paths) {
        VESK_TRY_ASSIGN(const auto id, select.query_optional(std::vector<SqlValue>{sql_text(path)},
                                                             read_id_column));
        if (id)
            ids.push_back(*id);
    }
    return ids;
}

// A single statement is atomic by itself, so there is no run_transaction here. The generation
// rises on success even when no row matched.
base::Result<std::int64_t> delete_samples_in_scope(Db& db, std::int64_t source_id,
                                                   const PathScope& scope) {
    std::string sql = "DELETE FROM samples WHERE source_id = ?1 AND ";
    sql += kScopeTest;
    auto w = db.writer.lock();
    auto deleted = w->execute(sql, {sql_int(source_id), sql_text(scope.path), sql_text(scope.dir)});
    w.unlock();
    if (deleted)
        db.raise_generation();
    return deleted;
}

// Unlike kScopeTest, this has no special case for an empty dir: that takes only the files directly
// in the root, because relative folders don't begin with a slash.
base::Result<std::int64_t> delete_samples_in_dir(Db& db, std::int64_t source_id,
                                                 std::string_view dir) {
    auto w = db.writer.lock();
    auto deleted = w->execute(
        "DELETE FROM samples WHERE source_id = ?1 AND (dir = ?2 OR substr(dir, 1, length(?2) + 1) "
        "= ?2 || '/')",
        {sql_int(source_id), sql_text(std::string(dir))});
    w.unlock();
    if (deleted)
        db.raise_generation();
    return deleted;
}

}  // namespace vesk::db
