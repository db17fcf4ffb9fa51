#pragma once

// render/prune_thread.hpp: once per start, on a thread of its own, the temporary files
// that renders killed while writing left in the program's folders are removed, the
// render cache is cut back to a week and 500 MiB, and the renders table forgets the
// deleted files.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::render {

// The body: removes the stale ".part" files of `scratch_dir` and of `written_dirs` (the
// other folders renders are written into), prunes `scratch_dir` (604,800 s,
// 524,288,000 bytes, nothing spared) and forgets the rows of the deleted files; a
// database error is ignored.
void prune_renders_thread(const std::filesystem::path& scratch_dir,
                          const std::vector<std::filesystem::path>& written_dirs, db::Db& db);

// The start-up's pruning thread. It ends by itself; the destructor waits for it. At
// exit stop() waits a moment at most: a file is gone or not, and a row left for a
// deleted file is never used (a render is reused only when its file exists).
class RenderPruning {
  public:
    // "failed to spawn thread" when no thread can be started.
    static base::Result<std::unique_ptr<RenderPruning>> start(
        std::filesystem::path scratch_dir, std::vector<std::filesystem::path> written_dirs,
        std::shared_ptr<db::Db> db);
    ~RenderPruning();
    RenderPruning(const RenderPruning&) = delete;
    RenderPruning& operator=(const RenderPruning&) = delete;

    // Waits at most `wait` for the thread; false when it still runs (it then ends with
    // the process).
    bool stop(std::chrono::milliseconds wait);

  private:
    RenderPruning() = default;
    std::thread thread_;
    std::future<void> finished_;
};

}  // namespace vesk::render
