#pragma once

// The file-system watch the folder watchers stand on: one recursive, debounced watch of
// a folder tree. The indexer owns this interface; the program's entry gives it the
// desktop layer's inotify watcher, so the indexer depends on no platform layer.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.hpp"

namespace vesk::indexer {

// One debounce period's changed paths (in the order first seen, each once), or an error
// met while watching. A report naming the root itself means "look at everything again".
using WatchReport = base::Result<std::vector<std::filesystem::path>>;
using WatchCallback = std::function<void(WatchReport)>;

class TreeWatch {
  public:
    virtual ~TreeWatch() = default;
    // Starts watching `root` and everything below it; called once. Fails when the root
    // is not a folder, can't be watched, or the watch's thread can't start.
    virtual base::Result<void> watch(const std::filesystem::path& root) = 0;
    // Ends the watch; idempotent. The callback is not called after it returns (unless
    // called from the callback itself).
    virtual void stop() = 0;
};

// Makes a watch whose reports reach `callback` on the watch's own thread; fails only
// when the watch's own means can't be made.
using TreeWatchMaker =
    std::function<base::Result<std::unique_ptr<TreeWatch>>(WatchCallback callback)>;

}  // namespace vesk::indexer
