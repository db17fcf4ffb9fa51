/*
 * Stores planned file moves in a table that each public function creates on demand, so none of
 * them depends on another having run first. They all go through the writer connection, the one
 * that only reads included, because the table may have to be created. Recording gives a batch its
 * number, and that number later selects what finishing or clearing deletes; without a number the
 * whole table is emptied.
 */
#include "db/rename_journal.hpp"

#include "db/library_db.hpp"

namespace vesk::db {
namespace {

// The INSERT below names no columns, so its values must follow this column order. A table that
// already exists keeps its old columns when this text changes.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS rename_journal ("
    " batch INTEGER NOT NULL, seq INTEGER NOT NULL, sample_id INTEGER NOT NULL,"
    " old_path TEXT NOT NULL, parking_path TEXT NOT NULL, new_path TEXT NOT NULL,"
    " device INTEGER NOT NULL, inode INTEGER NOT NULL,"
    " sidecar_device INTEGER, sidecar_inode INTEGER,"
    " PRIMARY KEY (batch, seq))";

// Device and inode numbers travel as the same 64 bits in SQLite's signed integers.
std::int64_t as_stored(std::uint64_t v) {
    // The value wraps instead of being clamped: 2^64 - 1 is stored as -1, and from_stored turns -1
    // back into 2^64 - 1.
    return static_cast<std::int64_t>(v);
}
std::uint64_t from_stored(std::int64_t v) {
    return static_cast<std::uint64_t>(v);
}

}  // namespace

base::Result<std::int64_t> record_rename_batch(Db& db, std::span<RenameJournalEntry> entries) {
    auto w = db.writer.lock();
    VESK_TRY(w->execute_batch(kCreate));
    return run_transaction(*w, [&]() -> base::Result<std::int64_t> {
        // An empty table has no max, so coalesce makes the first batch 1; with batches 3 and 5
        // left the next is 6. A number can come back once its rows are gone.
        VESK_TRY_ASSIGN(const std::int64_t batch,
                        w->query_row("SELECT coalesce(max(batch), 0) + 1 FROM rename_journal", {},
                                     [](const Row& row) { return row.integer(0); }));
        VESK_TRY_ASSIGN(Statement insert,
                        w->prepare("INSERT INTO rename_journal VALUES (?,?,?,?,?,?,?,?,?,?)"));
        std::int64_t seq = 0;
        for (RenameJournalEntry& e : entries) {
            // The caller's entries are numbered as they are inserted, also when a later insert
            // fails, so the number counts only if the function succeeds.
            e.batch = batch;
            const SqlValue sidecar_device =
                e.sidecar ? sql_int(as_stored(e.sidecar->device)) : SqlValue(SqlNull{});
            const SqlValue sidecar_inode =
                e.sidecar ? sql_int(as_stored(e.sidecar->inode)) : SqlValue(SqlNull{});
            VESK_TRY(insert.execute(
                {sql_int(batch), sql_int(seq++), sql_int(e.sample_id), sql_text(e.old_path),
                 sql_text(e.parking_path), sql_text(e.new_path), sql_int(as_stored(e.file.device)),
                 sql_int(as_stored(e.file.inode)), sidecar_device, sidecar_inode}));
        }
        return batch;
    });
}

base::Result<void> finish_rename_batch(Db& db, std::optional<std::int64_t> batch,
                                       std::span<const RenameRow> rows) {
    auto w = db.writer.lock();
    VESK_TRY(w->execute_batch(kCreate));
    auto done = run_transaction(*w, [&]() -> base::Result<void> {
        VESK_TRY(write_renamed_rows(*w, rows));
        if (batch)
            VESK_TRY(w->execute("DELETE FROM rename_journal WHERE batch = ?", {sql_int(*batch)}));
        else
            VESK_TRY(w->execute("DELETE FROM rename_journal", {}));
        return {};
    });
    // Only a committed change of sample rows raises the generation; dropping the record alone does
    // not alter the samples.
    if (done && !rows.empty())
        db.raise_generation();
    return done;
}

base::Result<std::vector<RenameJournalEntry>> rename_journal_entries(Db& db) {
    auto w = db.writer.lock();
    VESK_TRY(w->execute_batch(kCreate));
    return w->query(
        "SELECT batch, sample_id, old_path, parking_path, new_path, device, inode,"
        " sidecar_device, sidecar_inode FROM rename_journal ORDER BY batch, seq",
        {}, [](const Row& row) -> base::Result<RenameJournalEntry> {
            // Columns are read by their position in the SELECT. seq only orders the rows and is
            // not handed back.
            RenameJournalEntry e;
            VESK_TRY_ASSIGN(e.batch, row.integer(0));
            VESK_TRY_ASSIGN(e.sample_id, row.integer(1));
            VESK_TRY_ASSIGN(e.old_path, row.text(2));
            VESK_TRY_ASSIGN(e.parking_path, row.text(3));
            VESK_TRY_ASSIGN(e.new_path, row.text(4));
            VESK_TRY_ASSIGN(const std::int64_t device, row.integer(5));
            VESK_TRY_ASSIGN(const std::int64_t inode, row.integer(6));
            e.file = {from_stored(device), from_stored(inode)};
            VESK_TRY_ASSIGN(const auto sidecar_device, row.opt_integer(7));
            VESK_TRY_ASSIGN(const auto sidecar_inode, row.opt_integer(8));
            // A sidecar needs both halves of its identity; with either column NULL the entry has
            // none.
            if (sidecar_device && sidecar_inode)
                e.sidecar = FileIdentity{from_stored(*sidecar_device), from_stored(*sidecar_inode)};
            return e;
        });
}

base::Result<void> clear_rename_journal(Db& db, std::optional<std::int64_t> batch) {
    auto w = db.writer.lock();
    VESK_TRY(w->execute_batch(kCreate));
    if (batch)
        VESK_TRY(w->execute("DELETE FROM rename_journal WHERE batch = ?", {sql_int(*batch)}));
    else
        VESK_TRY(w->execute("DELETE FROM rename_journal", {}));
    return {};
}

}  // namespace vesk::db
