#pragma once

// A source's folder watcher: watches the source folder and everything below it, and
// sends the changed paths of each debounce period to the scan thread as one message.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

class FolderWatcher {
  public:
    // Starts watching `root` of source `source_id`; changes go to `shared`'s scan
    // channel. Fails when the watcher's thread cannot start.
    static base::Result<std::shared_ptr<FolderWatcher>> start(IndexerShared& shared,
                                                              std::int64_t source_id,
                                                              const std::filesystem::path& root);

    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;
    ~FolderWatcher();

    // Ends the watcher's thread. Idempotent; safe with IndexerShared::watchers_mu held
    // (the thread never takes that lock).
    void stop();

    std::int64_t source_id() const { return source_id_; }
    const std::filesystem::path& root() const { return root_; }

    struct State;

  private:
    FolderWatcher(std::int64_t source_id, std::filesystem::path root);

    std::int64_t source_id_;
    std::filesystem::path root_;
    std::shared_ptr<State> state_;
};

}  // namespace vesk::indexer
