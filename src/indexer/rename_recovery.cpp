#include "indexer/rename_recovery.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/diagnostics.hpp"
#include "base/files.hpp"
#include "db/rename_journal.hpp"
#include "db/sample_edits.hpp"
#include "db/unicode_text.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

enum class Where { Nowhere, Old, Parking, New };

bool is(const fs::path& p, const db::FileIdentity& id) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == id.device
           && static_cast<std::uint64_t>(st.st_ino) == id.inode;
}

fs::path with_suffix(const std::string& p, const char* suffix) {
    return fs::path(p + suffix);
}

// Where the entry's file (or, with `suffix` ".asd", its sidecar) is now.
Where locate(const db::RenameJournalEntry& e, const db::FileIdentity& id, const char* suffix) {
    if (is(with_suffix(e.old_path, suffix), id))
        return Where::Old;
    if (is(with_suffix(e.parking_path, suffix), id))
        return Where::Parking;
    if (is(with_suffix(e.new_path, suffix), id))
        return Where::New;
    return Where::Nowhere;
}

bool move(const std::string& from, const std::string& to, const char* suffix) {
    return base::move_no_replace(with_suffix(from, suffix), with_suffix(to, suffix)).has_value();
}

// The file name without its extension, as rows store names.
std::string stem_of(const std::string& path) {
    return db::text::to_valid_utf8(fs::path(path).stem().string());
}

// Moves one file (or sidecar) from wherever it is back to its old name: the first
// pass takes it from the new name to the parking name, the second from there to the
// old name, falling back to the new name. Returns where it ended.
Where parking_pass(const db::RenameJournalEntry& e, const db::FileIdentity& id,
                   const char* suffix) {
    Where at = locate(e, id, suffix);
    if (at == Where::New && move(e.new_path, e.parking_path, suffix))
        at = Where::Parking;
    return at;
}

Where old_name_pass(const db::RenameJournalEntry& e, const char* suffix, Where at) {
    if (at != Where::Parking)
        return at;
    if (move(e.parking_path, e.old_path, suffix))
        return Where::Old;
    if (move(e.parking_path, e.new_path, suffix))
        return Where::New;
    return Where::Parking;
}

}  // namespace

base::Result<RenameRecovery> recover_rename_batches(db::Db& db) {
    VESK_TRY_ASSIGN(const std::vector<db::RenameJournalEntry> entries,
                    db::rename_journal_entries(db));
    RenameRecovery out;
    out.entries = entries.size();
    if (entries.empty())
        return out;

    std::vector<Where> file(entries.size());
    std::vector<Where> sidecar(entries.size(), Where::Nowhere);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        file[i] = parking_pass(entries[i], entries[i].file, "");
        if (entries[i].sidecar)
            sidecar[i] = parking_pass(entries[i], *entries[i].sidecar, ".asd");
    }
    std::vector<db::RenameRow> rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const db::RenameJournalEntry& e = entries[i];
        const Where was = file[i];
        file[i] = old_name_pass(e, "", file[i]);
        if (e.sidecar)
            sidecar[i] = old_name_pass(e, ".asd", sidecar[i]);
        switch (file[i]) {
            case Where::Old:
                out.restored += was != Where::Old;
                break;
            case Where::New:
                ++out.kept_new;
                rows.push_back(
                    {db::text::to_valid_utf8(e.new_path), e.sample_id, stem_of(e.new_path)});
                break;
            case Where::Parking:
                ++out.stranded;
                base::diag("couldn't put back a renamed file, it's been left as ", e.parking_path);
                break;
            case Where::Nowhere:
                break;  // gone from the disk: the next scan drops its row
        }
    }
    // The rows of files kept under their new names change with the end of the record.
    VESK_TRY(db::finish_rename_batch(db, std::nullopt, rows));
    return out;
}

}  // namespace vesk::indexer
