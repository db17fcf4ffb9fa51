#pragma once

// What the rest of the program changes about the indexer's view of the disk: library
// sources added, removed and rescanned, folders of a source excluded and included
// again, and the folder names excluded everywhere. Each operation does its database
// work on the caller's thread and leaves the walks to the scan thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

inline constexpr std::string_view kFolderOutsideLibrary = "Choose a folder inside a library folder";
inline constexpr std::string_view kFolderNotInLibrary = "That folder is no longer in the library";

// A folder relative to a source root, as the interface sends it: split at "/" and
// empty parts dropped ("Drums//Kicks/" is "Drums/Kicks"). No part left, or a part
// "." or "..", fails with kFolderOutsideLibrary. Backslashes are no separators.
base::Result<std::string> normalize_relative_dir(std::string_view dir);

// Asks the scan thread to look at the whole source again.
void queue_source_scan(IndexerShared& shared, std::int64_t source_id);

// One rescan per visible source, online or not; a database error sends nothing.
void scan_all_sources(IndexerShared& shared);

// Hands the source's pending analysis jobs (of all sources for none) to the workers;
// a database error is ignored.
void queue_pending_jobs(IndexerShared& shared, std::optional<std::int64_t> source_id);

// Adds the folder as a source, or finds the source it already is, records the given
// relative folders as excluded (refused ones are skipped), deletes their rows and
// queues a rescan. Only an existing folder (links followed) is accepted, else
// "{path} is not a folder".
base::Result<std::int64_t> add_source(IndexerShared& shared, std::string_view path,
                                      std::span<const std::string> excluded_dirs);

// Stops the source's folder watcher and deletes the source with its samples and
// excluded folders. An id with no source succeeds.
base::Result<void> remove_library_source(IndexerShared& shared, std::int64_t source_id);

// Records the folder as excluded in place of any excluded folders below it, deletes
// its rows and queues a prune. Nothing changes when it already lies in an excluded
// folder.
base::Result<void> exclude_folder(IndexerShared& shared, std::int64_t source_id,
                                  std::string_view dir);

// Drops the folder and every excluded folder below it from the exclusions and asks
// the scan thread to look at the folder again.
base::Result<void> include_folder(IndexerShared& shared, std::int64_t source_id,
                                  std::string_view dir);

// The folder-name patterns excluded in every source; none when the setting is
// missing or does not read.
std::vector<std::string> load_excluded_folder_names(IndexerShared& shared);

// Names as the user typed them, cleaned: trimmed, and dropped when empty, holding a
// slash or backslash, only asterisks, or equal (ASCII case ignored) to an earlier one.
std::vector<std::string> clean_excluded_folder_names(std::span<const std::string> names);

// Stores the cleaned names (an empty list deletes the setting) and, per online
// source, queues a rescan when a name was dropped, else a prune when one was added.
// Returns the stored list.
base::Result<std::vector<std::string>> set_excluded_folder_names(
    IndexerShared& shared, std::span<const std::string> names);

}  // namespace vesk::indexer
