/*
 * Keeps the pause flag, the folders whose listing failed and the count of retries under way, all
 * guarded by shared.space.mu. keep_unlisted fills the map and retry_unlisted empties it into one
 * scan message per source. unlisted_retried must then be called once per message handled, because
 * no further retry goes out until the count is back at zero.
 */
#include "indexer/storage_space.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "base/json/writer.hpp"
#include "indexer/scan_thread.hpp"

namespace vesk::indexer {

bool lacks_space(const base::Error& error) {
    // A write that meets a full disk ends in SQLITE_FULL, whose text the error carries.
    return error.message == sqlite3_errstr(SQLITE_FULL);
}

bool pause_for_space(IndexerShared& shared) {
    std::lock_guard lock(shared.space.mu);
    if (shared.space.paused)
        return false;
    shared.space.paused = true;
    // Set just on the step from running to paused, so failures during a pause raise no second
    // notice.
    shared.space_notice.store(true);
    return true;
}

void end_space_pause(IndexerShared& shared) {
    {
        std::lock_guard lock(shared.space.mu);
        if (!shared.space.paused)
            return;
        shared.space.paused = false;
    }
    // Notified after the lock is released, so a woken worker does not run straight into a held
    // mutex.
    shared.space.freed.notify_all();
}

void wait_for_space(IndexerShared& shared) {
    std::unique_lock lock(shared.space.mu);
    // The condition is tested before sleeping and after each wake-up, so a pause that has already
    // ended does not block.
    shared.space.freed.wait(lock, [&] { return !shared.space.paused; });
}

bool keep_unlisted(IndexerShared& shared, std::int64_t source_id,
                   const std::vector<db::ScannedFile>& files) {
    {
        std::lock_guard lock(shared.space.mu);
        auto& folders = shared.space.unlisted[source_id];
        for (const auto& file : files)
            folders.insert(std::filesystem::path(file.path).parent_path());
    }
    return pause_for_space(shared);
}

bool listings_wait(IndexerShared& shared) {
    std::lock_guard lock(shared.space.mu);
    return !shared.space.unlisted.empty() || shared.space.retrying > 0;
}

bool retry_unlisted(IndexerShared& shared) {
    std::map<std::int64_t, std::set<std::filesystem::path>> unlisted;
    {
        std::lock_guard lock(shared.space.mu);
        if (shared.space.retrying > 0 || shared.space.unlisted.empty())
            return false;
        unlisted.swap(shared.space.unlisted);
        // Counted until handled, so the progress never reads idle in between.
        shared.space.retrying = unlisted.size();
    }
    for (auto& [source_id, folders] : unlisted) {
        // The folders are copied, not moved, so they are still here to be merged back if sending
        // fails.
        scan::Paths msg{{folders.begin(), folders.end()}, source_id, true};
        if (!send_scan_message(shared, std::move(msg))) {
            std::lock_guard lock(shared.space.mu);  // the scan thread is gone: keep them
            shared.space.unlisted[source_id].merge(folders);
            --shared.space.retrying;
        }
    }
    return true;
}

void unlisted_retried(IndexerShared& shared) {
    std::lock_guard lock(shared.space.mu);
    if (shared.space.retrying > 0)
        --shared.space.retrying;
}

std::string storage_full_notice_json() {
    json::Writer w;
    w.begin_object();
    w.field_str("message", kStorageFullNotice);
    w.field_str("tone", "error");
    w.key("settings");
    w.null();
    w.end_object();
    return w.take();
}

}  // namespace vesk::indexer
