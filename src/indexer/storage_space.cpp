#include "indexer/storage_space.hpp"

#include <mutex>

#include <sqlite3.h>

#include "base/json/writer.hpp"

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
    shared.space.freed.notify_all();
}

void wait_for_space(IndexerShared& shared) {
    std::unique_lock lock(shared.space.mu);
    shared.space.freed.wait(lock, [&] { return !shared.space.paused; });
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
