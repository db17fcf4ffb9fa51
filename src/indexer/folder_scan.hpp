#pragma once

// Bringing one source, or one folder or file inside it, in step with the disk: new and
// changed audio and MIDI files are stored in batches, unchanged ones cost a map
// lookup, and rows of files that are gone are deleted. Rows are never deleted for
// want of looking: rows below a folder that could not be listed stay, and nothing is
// deleted when the source's folder stopped being readable during the walk.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db/scanned_files.hpp"
#include "indexer/folder_walker.hpp"
#include "indexer/indexer_shared.hpp"
#include "records/library_lists.hpp"

namespace vesk::indexer {

// Rows per scan upsert; at most this many files per transaction.
inline constexpr std::size_t kScanBatchRows = 500;

struct ScanReport {
    std::vector<std::size_t> batches;  // rows handed to each upsert, in order
    std::size_t unchanged = 0;
    std::size_t deleted = 0;  // rows of files that are gone
    std::size_t spared = 0;   // rows not seen, kept: their folder was not listed
    bool root_lost = false;   // the source went offline during the walk
};

struct ScanOptions {
    DirOpener open_dir;  // empty: the real one
};

// Walks `scope` (the root itself, or a folder or file below it; `scope_dir` its path
// relative to the root, "" for the whole source) and writes the differences. When the
// root is no longer the readable folder it was at the start, nothing is deleted and
// the source is marked offline.
ScanReport walk_source_folder(IndexerShared& shared, const records::Source& source,
                              const std::filesystem::path& root, const std::filesystem::path& scope,
                              std::string_view scope_dir, const ScanOptions& options = {});

// Hands a non-empty batch to the scan upsert and empties it. A batch that finds no
// space is remembered to be listed again (storage_space.hpp); another failure is
// printed and the batch dropped.
void flush_scan_batch(IndexerShared& shared, const records::Source& source,
                      std::vector<db::ScannedFile>& batch, ScanReport& report);

}  // namespace vesk::indexer
