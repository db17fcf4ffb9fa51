#pragma once

// A recursive folder watcher on inotify. Every folder below the root is watched and
// folders that appear later are added as they appear. Changes are debounced: the
// first change opens a period, and all changed paths of that period reach the callback
// together, once, on the watcher's own thread. Where inotify can't serve (the file
// system sends no events, or the user's watches or inotify instances run out) the tree
// is polled instead and compared with the previous look.
//
// Reports that mean "look at everything again" name the root itself: a lost event
// queue, an unmount, the root deleted, moved away, or back again.
//
// It is the indexer's tree watch.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "indexer/tree_watch.hpp"

namespace vesk::platform::desktop {

struct WatchOptions {
    std::chrono::milliseconds debounce{800};
    std::chrono::milliseconds poll_interval{30'000};
    // Tests: poll although the file system sends events.
    bool force_polling = false;
    // Tests: run out of watches after this many folders (0: only the kernel's limit).
    std::size_t watch_limit = 0;
};

// Errors in a report: a folder that can't be watched, a failed read.
using indexer::WatchCallback;
using indexer::WatchReport;

class DirWatcher : public indexer::TreeWatch {
  public:
    // Fails only when the watcher's own means (its wake-up descriptor) can't be made.
    static base::Result<std::unique_ptr<DirWatcher>> create(WatchCallback callback,
                                                            WatchOptions options = {});

    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;
    ~DirWatcher() override;

    // Starts watching `root` and everything below it; called once. Fails when the root
    // is not a folder, can't be watched, or the thread can't start.
    base::Result<void> watch(const std::filesystem::path& root) override;

    // Ends the watcher's thread and drops its watches. Idempotent; the callback is not
    // called after it returns (unless called from the callback itself).
    void stop() override;

    // Whether the tree is polled rather than watched through events.
    bool polling() const;

    struct Impl;

  private:
    explicit DirWatcher(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The indexer's maker of tree watches: a DirWatcher each.
indexer::TreeWatchMaker dir_watcher_maker(WatchOptions options = {});

}  // namespace vesk::platform::desktop
