#pragma once

// render/prune_thread.hpp: once per start, on a thread of its own, the temporary files
// that renders killed while writing left in the program's folders are removed, the
// render cache is cut back to a week and 500 MiB, and the renders table forgets the
// deleted files.

#include <filesystem>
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

// The start-up's pruning thread. It ends by itself; stop() (and the destructor) waits
// for it, so the program never exits under a deletion half done.
class RenderPruning {
  public:
    // "failed to spawn thread" when no thread can be started.
    static base::Result<std::unique_ptr<RenderPruning>> start(
        std::filesystem::path scratch_dir, std::vector<std::filesystem::path> written_dirs,
        std::shared_ptr<db::Db> db);
    ~RenderPruning();
    RenderPruning(const RenderPruning&) = delete;
    RenderPruning& operator=(const RenderPruning&) = delete;

    void stop();

  private:
    RenderPruning() = default;
    std::thread thread_;
};

}  // namespace vesk::render
