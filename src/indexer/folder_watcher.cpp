/*
 * Turns batches of file-system changes into scan messages for one source. start builds a callback
 * from the scan sender, the shared pending counter and the source id, hands it to a new tree watch
 * and keeps that watch in State; from then on a non-empty batch is counted and sent. stop takes
 * the watch out of State and ends it, as does the destructor.
 */
#include "indexer/folder_watcher.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "indexer/tree_watch.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

struct FolderWatcher::State {
    std::mutex mu;
    std::unique_ptr<TreeWatch> dir;
};

namespace {

// On the watcher's thread: one message per batch; errors are of no use to the scan.
// Touches only the scan channel and the pending-scan counter.
void on_folder_events(base::Sender<ScanMsg>& scan_tx, std::atomic<std::uint64_t>& pending,
                      std::int64_t source_id, WatchReport report) {
    if (!report || report->empty())
        return;
    // Counted before the send, so a message already in the channel is never missing from the
    // count; a failed send takes it back.
    pending.fetch_add(1);
    if (!scan_tx.send(scan::Paths{std::move(*report), source_id}))
        pending.fetch_sub(1);
}

}  // namespace

FolderWatcher::FolderWatcher(std::int64_t source_id, fs::path root)
    : source_id_(source_id), root_(std::move(root)), state_(std::make_shared<State>()) {}

FolderWatcher::~FolderWatcher() {
    stop();
}

base::Result<std::shared_ptr<FolderWatcher>> FolderWatcher::start(IndexerShared& shared,
                                                                  std::int64_t source_id,
                                                                  const fs::path& root) {
    auto callback = [scan_tx = shared.scan_tx, pending = shared.pending_scans,
                     source_id](WatchReport report) mutable {
        on_folder_events(scan_tx, *pending, source_id, std::move(report));
    };
    if (!shared.make_tree_watch)
        return base::fail("cannot create watcher: this indexer watches no folders");
    auto made = shared.make_tree_watch(std::move(callback));
    if (!made)
        return base::fail("cannot create watcher: " + made.error().message);
    // Watching begins before the FolderWatcher is made, so a failure here leaves no object to
    // stop.
    if (auto watching = (*made)->watch(root); !watching)
        return base::fail("cannot watch " + root.string() + ": " + watching.error().message);
    std::shared_ptr<FolderWatcher> watcher(new FolderWatcher(source_id, root));
    watcher->state_->dir = std::move(*made);
    return watcher;
}

void FolderWatcher::stop() {
    std::unique_ptr<TreeWatch> dir;
    {
        std::lock_guard lock(state_->mu);
        // Only the hand-over needs the lock: a second call finds null and does nothing, and
        // dir->stop() runs with mu free.
        dir = std::move(state_->dir);
    }
    if (dir)
        dir->stop();
}

}  // namespace vesk::indexer
