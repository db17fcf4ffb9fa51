#pragma once

// The scan thread's loop: each message is handled under the scan lock, then the
// pending analysis jobs of its source are queued, then the message counts as done.

#include <functional>

#include "base/channel.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

using ScanHandler = std::function<void(IndexerShared&, const ScanMsg&)>;

// Runs until the scan channel closes.
void run_scan_loop(IndexerShared& shared, base::Receiver<ScanMsg> messages,
                   const ScanHandler& handle);

// Raises `pending_scans`, sends, and lowers it again when the send fails.
bool send_scan_message(IndexerShared& shared, ScanMsg msg);

}  // namespace vesk::indexer
