#pragma once

// What the scan thread does with each message: a Source message scans the whole source
// and then watches it, a Paths message looks at those files and folders again, and a
// Prune message deletes the rows under excluded folders.

#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// Runs on the scan thread with the scan lock held.
void handle_scan_message(IndexerShared& shared, const ScanMsg& msg);

}  // namespace vesk::indexer
