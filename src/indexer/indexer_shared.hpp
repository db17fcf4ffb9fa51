#pragma once

// The indexer's state shared by its threads, the folder watchers and the commands:
// the channels to the scan thread and the analysis workers, the jobs in flight, the
// priority slot, the progress counters and dirty flags, the pause while the disk is
// full, and the scan lock.
//
// Lock order: scan_lock first; inside it either the watchers lock or one database
// connection, never both. in_flight, the priority slot and the pause are taken alone.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/channel.hpp"
#include "db/analysis_queue.hpp"
#include "indexer/scan_msg.hpp"
#include "indexer/tree_watch.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::indexer {

using db::AnalysisJob;

class FolderWatcher;

// A job from queueing until the writer handled its outcome. `job` is taken out when a
// worker or the priority thread starts it; the entry stays until then.
struct InFlightEntry {
    std::optional<AnalysisJob> job;
    bool reanalysis = false;
};

struct IndexerShared {
    base::Sender<ScanMsg> scan_tx;
    base::Sender<std::int64_t> job_tx;
    std::shared_ptr<db::Db> db;
    // What the folder watchers watch with; empty: sources are not watched.
    TreeWatchMaker make_tree_watch;

    // Scan messages sent and not yet fully handled. Shared on its own because every
    // folder watcher callback holds it for the watcher's life.
    std::shared_ptr<std::atomic<std::uint64_t>> pending_scans =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    struct PrioritySlot {
        std::mutex mu;  // guards id
        std::condition_variable wake;
        std::optional<std::int64_t> id;
    } priority_slot;

    std::mutex in_flight_mu;  // guards in_flight
    std::unordered_map<std::int64_t, InFlightEntry> in_flight;

    std::atomic<std::uint64_t> scanning{0};  // folder walks under way
    std::atomic<std::uint64_t> found{0};     // new or changed files since the last reset
    std::atomic<std::uint64_t> done{0};      // outcomes handled since the last reset
    std::atomic<std::uint64_t> total{0};     // jobs queued since the last reset
    std::atomic<std::uint64_t> refresh{0};   // queued re-analyses not yet stored

    std::atomic<bool> library_dirty{false};
    std::atomic<bool> priority_landed{false};
    std::atomic<bool> progress_dirty{false};

    // A pause while the library's disk is full (see storage_space.hpp).
    struct SpacePause {
        std::mutex mu;  // guards paused, unlisted and retrying
        std::condition_variable freed;
        bool paused = false;
        // Folders, by source, holding new or changed files whose listing found no
        // space: they are looked at again until it does.
        std::map<std::int64_t, std::set<std::filesystem::path>> unlisted;
        std::size_t retrying = 0;  // their messages sent to the scan thread, not yet handled
    } space;
    std::atomic<bool> space_notice{false};  // the page is yet to hear of a pause

    std::mutex watchers_mu;  // guards watchers
    std::unordered_map<std::int64_t, std::shared_ptr<FolderWatcher>> watchers;

    // Guards no data: keeps scans apart from file moves made elsewhere.
    std::mutex scan_lock;
};

}  // namespace vesk::indexer
