#pragma once

// Putting right a rename batch that was cut short. Its record in the library lists
// every file it meant to move; the rows still hold the old paths (they change only in
// the transaction that ends the record). Each file is found by its identity under its
// old, parking or new name and goes back to its old name, in two passes as the batch
// moved them (first to the parking names, then to the old names), so swapped and
// shifted names come back too. A file whose old name has since been taken goes to its
// new name, and its row follows. Runs at start, before the indexer.

#include <cstddef>

#include "base/result.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::indexer {

struct RenameRecovery {
    std::size_t entries = 0;   // files the record listed
    std::size_t restored = 0;  // moved back to their old names
    std::size_t kept_new = 0;  // left under their new names, rows moved with them
    std::size_t stranded = 0;  // under neither name (reported one line each)
};

// Reads and ends every recorded batch. An error is the database's; the files are
// then left where they are and the record stays for the next start.
base::Result<RenameRecovery> recover_rename_batches(db::Db& db);

}  // namespace vesk::indexer
