#pragma once

// Renaming samples on disk and in the library together. Each file moves in two
// steps, first to a free parking name beside it and then to its new name, so names
// can be swapped or shifted within one batch and letter case alone can change. No
// move ever replaces a file; the rows change in one transaction, and when that fails
// every moved file goes back. The batch is recorded in the library before its first
// move and the record ends with the rows' transaction, so a batch cut short is undone
// at the next start (see rename_recovery.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "records/edits.hpp"
#include "records/library_results.hpp"
#include "records/sample.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::indexer {

using SamplesById = std::unordered_map<std::int64_t, records::Sample>;

enum class RenameState { Pending, Parked, Done, Unchanged, Failed };

struct RenamePlan {
    std::string from;  // the sample's current name; empty when the id is unknown
    std::string to;    // as sent when a name check failed, else trimmed
    std::filesystem::path old_path;
    std::filesystem::path new_path;
    std::filesystem::path parking_path;  // empty until parked
    RenameState state = RenameState::Pending;
    std::string error;  // for Failed
    std::int64_t id = 0;
    bool has_sidecar = false;  // the ".asd" file went to the parking place too
};

// The checks of one request, in order; the plan is Pending, Unchanged or Failed.
RenamePlan plan_rename(const records::RenameRequest& request, const SamplesById& rows);

// Moves `from` to `to` only when nothing is at `to`; an existing target gives
// "there's already a file called {name}".
base::Result<void> rename_no_clobber(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Renames the batch; one result per request, in request order. The caller holds the
// indexer's scan lock so no scan sees files parked.
std::vector<records::RenameResult> rename_samples_worker(
    db::Db& db, const SamplesById& rows, std::span<const records::RenameRequest> requests);

}  // namespace vesk::indexer
