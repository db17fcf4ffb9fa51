#pragma once

// Indexing pauses while the disk that holds the library is full. The writer keeps the
// results it could not store and tries them again now and then; meanwhile the analysis
// workers wait before their next job (so results do not pile up in memory), the jobs
// stay in flight (so the progress goes on showing the work left), and the page is told
// once why nothing moves. The first results stored end the pause.

#include <string>
#include <string_view>

#include "base/result.hpp"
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

// The "take-notice" payload of kStorageFullNotice.
std::string storage_full_notice_json();

}  // namespace vesk::indexer
