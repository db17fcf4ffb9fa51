/*
 * Keeps three things in step for each source: whether its folder is on the disk, the online state
 * in its database row, and its entry in the shared watcher map. A refresh checks the root, stores
 * the state, walks the tree and then installs a watcher, while the periodic check compares stored
 * state with the disk and acts on a difference. Watchers are started and stopped outside the
 * watchers lock, so the row is read again before a new one is kept.
 */
#include "indexer/source_online.hpp"

#include <memory>
#include <mutex>
#include <string_view>

#include <dirent.h>

#include "base/diagnostics.hpp"
#include "db/sources.hpp"
#include "indexer/folder_walker.hpp"
#include "indexer/folder_watcher.hpp"
#include "indexer/scan_thread.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {

// A folder that cannot be opened counts as not empty. The listing stops at the first entry other
// than "." and "..", so a large folder costs no more than a small one.
bool folder_is_empty(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Moves the watcher out of the map under the lock and hands it over, so the caller can stop it
// with the lock released. Gives null when the source has none.
std::shared_ptr<FolderWatcher> take_watcher(IndexerShared& shared, std::int64_t source_id) {
    std::lock_guard lock(shared.watchers_mu);
    auto it = shared.watchers.find(source_id);
    if (it == shared.watchers.end())
        return nullptr;
    auto watcher = std::move(it->second);
    shared.watchers.erase(it);
    return watcher;
}

// Keeps a new watcher unless the source was removed or went offline since the walk
// began: removal deletes the row before it takes the watcher out, so a row still
// there now means a later removal will find this watcher.
void keep_watcher(IndexerShared& shared, std::int64_t source_id, const fs::path& root) {
    {
        std::lock_guard lock(shared.watchers_mu);
        if (shared.watchers.contains(source_id))
            return;
    }
    // Watching a large tree takes a while; the ticker must not wait for it.
    auto started = FolderWatcher::start(shared, source_id, root);
    if (!started) {
        base::diag(started.error().message);
        return;
    }
    std::shared_ptr<FolderWatcher> unused = std::move(*started);
    {
        std::lock_guard lock(shared.watchers_mu);
        const auto again = db::source_for_scan(*shared.db, source_id);
        if (again && *again && (*again)->online && !shared.watchers.contains(source_id))
            shared.watchers.emplace(source_id, std::move(unused));
    }
    // Still set only when the map did not take the watcher over, which then has to be stopped
    // here.
    if (unused)
        unused->stop();
}

}  // namespace

bool source_root_online(const fs::path& root, std::int64_t stored_rows) {
    if (!readable_folder(root))
        return false;
    // The row count is tested first, so a source without rows skips the listing. An empty root
    // gives true with 0 rows and false with 3.
    return stored_rows == 0 || !folder_is_empty(root);
}

// The offline state is stored before the watcher is taken. A refresh running meanwhile reads the
// row under the watchers lock, so it either sees the source offline and stops its new watcher, or
// has already put it in the map for this call to take.
void take_source_offline(IndexerShared& shared, std::int64_t source_id) {
    (void)db::set_source_online(*shared.db, source_id, false);
    if (auto watcher = take_watcher(shared, source_id))
        watcher->stop();
    shared.library_dirty.store(true);
    shared.progress_dirty.store(true);
}

void refresh_source(IndexerShared& shared, std::int64_t source_id, const ScanOptions& options) {
    // The source may have been removed after its message was queued, so a missing row ends the
    // refresh quietly, as a failed read does.
    const auto found = db::source_for_scan(*shared.db, source_id);
    if (!found || !*found)
        return;
    const records::Source& source = **found;
    const fs::path root = source.path;
    if (!source_root_online(root, source.count)) {
        take_source_offline(shared, source_id);
        return;
    }
    // Has to be stored before the watcher step at the end, which drops the watcher of a source
    // whose row is not online.
    if (!source.online) {
        (void)db::set_source_online(*shared.db, source_id, true);
        shared.library_dirty.store(true);
    }
    const ScanReport report = walk_source_folder(shared, source, root, root, "", options);
    if (report.root_lost) {
        // The walk stored the source offline; its watcher goes too.
        if (auto watcher = take_watcher(shared, source_id))
            watcher->stop();
        return;
    }
    keep_watcher(shared, source_id, root);
    shared.progress_dirty.store(true);
}

void check_sources_online(IndexerShared& shared) {
    const auto sources = db::load_sources(*shared.db);
    if (!sources)
        return;
    for (const records::Source& source : *sources) {
        const bool there = source_root_online(source.path, source.count);
        // Going offline needs no walk and is done at once on the calling thread; coming back needs
        // one and is left to the scan thread.
        if (source.online && !there)
            take_source_offline(shared, source.id);
        else if (!source.online && there)
            send_scan_message(shared, scan::Source{source.id});
    }
}

}  // namespace vesk::indexer
