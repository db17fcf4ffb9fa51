/*
 * Keeps the user's collections and their items in the library database. Reads borrow the reader
 * connection and writes the writer connection, each locked until the function returns. Changes
 * made of several statements run inside run_transaction, and the item calls share one helper that
 * prepares their statement once and runs it per sample id. Errors travel back as results through
 * VESK_TRY.
 */
#include "db/collections.hpp"

#include "db/library_db.hpp"
#include "db/sample_rows.hpp"

namespace vesk::db {

base::Result<std::vector<records::Collection>> load_collections(Db& db) {
    auto r = db.reader.lock();
    // Counting in a subquery keeps empty collections in the list with a count of 0, where a plain
    // join would drop them. NOCASE folds only ASCII letters. The column order is what
    // read_collection_row relies on.
    return r->query(
        "SELECT c.id, c.name, c.color, (SELECT COUNT(*) FROM collection_items ci WHERE "
        "ci.collection_id = c.id) FROM collections c ORDER BY c.name COLLATE NOCASE",
        {}, read_collection_row);
}

base::Result<std::int64_t> insert_collection(Db& db, std::string_view name,
                                             std::string_view color) {
    auto w = db.writer.lock();
    VESK_TRY(w->execute(
        "INSERT INTO collections(name, color, created_at) VALUES(?, ?, ?)",
        {sql_text(std::string(name)), sql_text(std::string(color)), sql_int(unix_now())}));
    // The rowid belongs to the connection, so it must be read while the writer is still locked;
    // another insert would replace it.
    return w->last_insert_rowid();
}

base::Result<void> update_collection_row(Db& db, std::int64_t id,
                                         const std::optional<std::string>& name,
                                         const std::optional<std::string>& color) {
    auto w = db.writer.lock();
    // A missing optional leaves its column alone. An id that matches no row updates nothing and
    // still succeeds.
    return run_transaction(*w, [&]() -> base::Result<void> {
        if (name)
            VESK_TRY(w->execute("UPDATE collections SET name = ? WHERE id = ?",
                                {sql_text(*name), sql_int(id)}));
        if (color)
            VESK_TRY(w->execute("UPDATE collections SET color = ? WHERE id = ?",
                                {sql_text(*color), sql_int(id)}));
        return {};
    });
}

base::Result<void> delete_collection_row(Db& db, std::int64_t id) {
    auto w = db.writer.lock();
    // The number of deleted rows is dropped, so deleting an unknown id is a success.
    VESK_TRY(w->execute("DELETE FROM collections WHERE id = ?", {sql_int(id)}));
    return {};
}

namespace {

// Runs `sql` once per sample id in one transaction; `values` gives each run's values.
template <class F>
base::Result<void> for_each_item(Db& db, std::string_view sql,
                                 std::span<const std::int64_t> sample_ids, F values) {
    auto w = db.writer.lock();
    return run_transaction(*w, [&]() -> base::Result<void> {
        // Prepared once and run again with fresh values for each id. The first failing id leaves
        // the lambda with its error, which fails the whole call. The statement is finalised on
        // return, before run_transaction goes on. With no ids nothing is run.
        VESK_TRY_ASSIGN(Statement stmt, w->prepare(sql));
        for (const std::int64_t id : sample_ids)
            VESK_TRY(stmt.execute(values(id)));
        return {};
    });
}

}  // namespace

base::Result<void> insert_collection_items(Db& db, std::int64_t collection_id,
                                           std::span<const std::int64_t> sample_ids) {
    // The time is read once, when the lambda is made, so all items of one call share the same
    // added_at. OR IGNORE skips a pair that already exists but does not cover foreign keys, so an
    // unknown id is still an error.
    return for_each_item(
        db,
        "INSERT OR IGNORE INTO collection_items(collection_id, sample_id, "
        "added_at) VALUES(?, ?, ?)",
        sample_ids, [collection_id, now = unix_now()](std::int64_t id) {
            return std::vector<SqlValue>{sql_int(collection_id), sql_int(id), sql_int(now)};
        });
}

base::Result<void> delete_collection_items(Db& db, std::int64_t collection_id,
                                           std::span<const std::int64_t> sample_ids) {
    // A pair that does not exist deletes nothing and is no error.
    return for_each_item(db,
                         "DELETE FROM collection_items WHERE collection_id = ? AND sample_id = ?",
                         sample_ids, [collection_id](std::int64_t id) {
                             return std::vector<SqlValue>{sql_int(collection_id), sql_int(id)};
                         });
}

base::Result<std::vector<std::int64_t>> collections_of_sample(Db& db, std::int64_t sample_id) {
    auto r = db.reader.lock();
    // A sample in no collection gives an empty list, and so does an unknown id. Without ORDER BY
    // the order of the ids is not fixed.
    return r->query("SELECT collection_id FROM collection_items WHERE sample_id = ?",
                    std::vector<SqlValue>{sql_int(sample_id)}, read_id_column);
}

}  // namespace vesk::db
