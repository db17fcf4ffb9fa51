/*
 * Takes scan messages off a channel one by one, runs the handler on each and queues the analysis
 * jobs left pending, while pending_scans covers a message from before its sending until that work
 * is over.
 */
#include "indexer/scan_thread.hpp"

#include <mutex>
#include <variant>

#include "db/analysis_queue.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/storage_space.hpp"

namespace vesk::indexer {

void run_scan_loop(IndexerShared& shared, base::Receiver<ScanMsg> messages,
                   const ScanHandler& handle) {
    for (;;) {
        auto msg = messages.recv();
        if (!msg)
            return;
        {
            std::lock_guard lock(shared.scan_lock);
            handle(shared, *msg);
        }
        if (const auto* paths = std::get_if<scan::Paths>(&*msg); paths && paths->space_retry)
            unlisted_retried(shared);
        // A failed read is retried by the next message of the same source.
        if (auto jobs = db::pending_analysis_jobs(*shared.db, scan_msg_source(*msg)))
            queue_analysis_jobs(shared, *jobs);
        shared.pending_scans->fetch_sub(1);
    }
}

bool send_scan_message(IndexerShared& shared, ScanMsg msg) {
    // Raised before the send, because the scan thread may finish the message at once and its
    // decrement must not come before this increment.
    shared.pending_scans->fetch_add(1);
    if (shared.scan_tx.send(std::move(msg)))
        return true;
    shared.pending_scans->fetch_sub(1);
    return false;
}

}  // namespace vesk::indexer
