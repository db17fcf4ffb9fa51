/*
 * Cleans up render folders on a background thread: stale temporary files go first, then old or
 * surplus renders, and last their database rows. The thread owns all it uses, and a promise set at
 * its end lets stop() wait with a time limit, which a plain join cannot do.
 */
#include "render/prune_thread.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/renders.hpp"
#include "render/render_files.hpp"

namespace vesk::render {

void prune_renders_thread(const std::filesystem::path& scratch_dir,
                          const std::vector<std::filesystem::path>& written_dirs, db::Db& db) {
    (void)remove_stale_render_parts(scratch_dir);
    for (const auto& dir : written_dirs)
        (void)remove_stale_render_parts(dir);
    const auto deleted = renders_to_prune(scratch_dir, std::chrono::seconds(kWeekSeconds),
                                          kScratchBudgetBytes, std::nullopt);
    if (deleted.empty())
        return;
    std::vector<std::string> texts;
    texts.reserve(deleted.size());
    for (const auto& p : deleted)
        texts.push_back(p.string());
    (void)db::forget_renders(db, texts);
}

base::Result<std::unique_ptr<RenderPruning>> RenderPruning::start(
    std::filesystem::path scratch_dir, std::vector<std::filesystem::path> written_dirs,
    std::shared_ptr<db::Db> db) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<RenderPruning> pruning(new RenderPruning());
    std::promise<void> finished;
    // The future must be taken before the promise is moved into the thread.
    pruning->finished_ = finished.get_future();
    try {
        // Paths and database handle are moved into the lambda, which never touches the
        // RenderPruning object; a detached thread can therefore outlive it.
        pruning->thread_ =
            std::thread([dir = std::move(scratch_dir), written = std::move(written_dirs),
                         db = std::move(db), finished = std::move(finished)]() mutable {
                prune_renders_thread(dir, written, *db);
                finished.set_value();
            });
    } catch (const std::system_error&) {
        return base::fail("failed to spawn thread");
    }
    return pruning;
}

RenderPruning::~RenderPruning() {
    // After stop() has joined or detached, the thread is no longer joinable and nothing is waited
    // for.
    if (thread_.joinable())
        thread_.join();
}

bool RenderPruning::stop(std::chrono::milliseconds wait) {
    if (!thread_.joinable())
        return true;
    if (finished_.wait_for(wait) != std::future_status::ready) {
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

}  // namespace vesk::render
