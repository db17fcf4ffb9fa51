#pragma once

// Whether each source's folder is there, and what follows when that changes: a source
// whose folder is there is stored online, walked and watched; one whose folder is gone
// is stored offline, loses its watcher and keeps its rows.

#include <cstdint>
#include <filesystem>

#include "indexer/folder_scan.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// A readable folder, and not an empty one while the source still has rows: a drive
// missing from its mount point leaves an empty folder behind, and walking it would
// delete every row.
bool source_root_online(const std::filesystem::path& root, std::int64_t stored_rows);

// Handler of a Source message (on the scan thread, under the scan lock): checks the
// folder, walks the whole source and watches it, or marks it offline. `options` serve
// tests.
void refresh_source(IndexerShared& shared, std::int64_t source_id, const ScanOptions& options = {});

// Stores the source offline, then drops its watcher. Its rows stay.
void take_source_offline(IndexerShared& shared, std::int64_t source_id);

// The ticker's periodic check of every library source: an online source whose folder
// is gone goes offline; an offline one whose folder is back is queued for a rescan.
void check_sources_online(IndexerShared& shared);

}  // namespace vesk::indexer
