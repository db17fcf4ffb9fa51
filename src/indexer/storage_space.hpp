#pragma once

// Indexing pauses while the disk that holds the library is full. The writer keeps the
// results it could not store and tries them again now and then; meanwhile the analysis
// workers wait before their next job (so results do not pile up in memory), the jobs
// stay in flight (so the progress goes on showing the work left), and the page is told
// once why nothing moves. Files found meanwhile whose listing failed are remembered by
// their folders, which the ticker has looked at again now and then; while any wait, the
// progress reads as scanning. The first results or listing stored end the pause.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/scanned_files.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// The sentence the page shows, as a take notice: the page shows those as toasts.
inline constexpr std::string_view kStorageFullNotice =
    "Indexing is paused until the disk that holds the library has free space again.";

// Whether a database error says the disk (or the database) has no room left.
bool lacks_space(const base::Error& error);

// Starts a pause; true when this call started it (not yet paused before).
bool pause_for_space(IndexerShared& shared);

// Ends a pause, waking the workers that wait for it.
void end_space_pause(IndexerShared& shared);

// Returns once no pause is under way.
void wait_for_space(IndexerShared& shared);

// Remembers the folders of `files` (of source `source_id`), whose listing found no
// space, and starts a pause; true when this call started it.
bool keep_unlisted(IndexerShared& shared, std::int64_t source_id,
                   const std::vector<db::ScannedFile>& files);

// Whether listings wait for space, or are being tried again.
bool listings_wait(IndexerShared& shared);

// Hands the remembered folders to the scan thread to be looked at again, unless the
// last try is still under way; a listing that still finds no space remembers them
// anew. True when a try was sent.
bool retry_unlisted(IndexerShared& shared);

// The scan thread has handled a message of retry_unlisted.
void unlisted_retried(IndexerShared& shared);

// The "take-notice" payload of kStorageFullNotice.
std::string storage_full_notice_json();

}  // namespace vesk::indexer
