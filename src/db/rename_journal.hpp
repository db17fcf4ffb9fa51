#pragma once

// The record of a rename batch in progress. A batch writes what it will move (the old
// path, the parking path and the new path of every file, with the file's identity on
// disk) in one transaction before its first move, and clears it in the transaction
// that stores the renamed rows. A record still there at start means the batch was cut
// short: its files are put back under their old names, which the rows still hold.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/sample_edits.hpp"

namespace vesk::db {

struct Db;

// The identity of a file that survives its renames: device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct RenameJournalEntry {
    std::int64_t batch = 0;
    std::int64_t sample_id = 0;
    std::string old_path;
    std::string parking_path;
    std::string new_path;
    FileIdentity file;
    std::optional<FileIdentity> sidecar;  // the ".asd" file beside it, when one was there
};

// A new batch number, then its entries, in one transaction on the writer.
base::Result<std::int64_t> record_rename_batch(Db& db, std::span<RenameJournalEntry> entries);

// One transaction: the rows' new paths and names (as rename_sample_rows) and the end
// of the batch's record (of every batch when `batch` is absent), so the rows change
// exactly when the record goes.
base::Result<void> finish_rename_batch(Db& db, std::optional<std::int64_t> batch,
                                       std::span<const RenameRow> rows);

// Every recorded entry, oldest batch first, in the order recorded.
base::Result<std::vector<RenameJournalEntry>> rename_journal_entries(Db& db);

// Forgets the record of one batch, or of every batch when `batch` is absent.
base::Result<void> clear_rename_journal(Db& db, std::optional<std::int64_t> batch);

}  // namespace vesk::db
