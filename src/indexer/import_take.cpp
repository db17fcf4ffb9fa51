/*
 * Stores one file on disk as a row of a source and gets it analysed ahead of the queue. The file's
 * metadata becomes a row, the row goes to the database, and only then are jobs queued and the
 * flags for other threads raised. A failure before the id is known returns early, with nothing
 * queued and no flag set.
 */
#include "indexer/import_take.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "db/scanned_files.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/source_ops.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {

// Whole Unix seconds, truncated; 0 before 1970.
std::int64_t unix_seconds(std::int64_t seconds) {
    return seconds < 0 ? 0 : seconds;
}

std::string lower_ascii_extension(const fs::path& file) {
    // extension() includes the dot, which substr(1) drops: "Take 1.WAV" gives ".WAV", "WAV" and
    // finally "wav". Characters other than A to Z stay as they are.
    std::string ext = file.has_extension() ? file.extension().string().substr(1) : std::string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

base::Result<db::ScannedFile> scanned_file(const fs::path& root, const fs::path& file) {
    struct statx st {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return base::fail(std::generic_category().message(errno));
    const std::int64_t mtime = unix_seconds(st.stx_mtime.tv_sec);
    // Some file systems record no birth time; stx_mask tells whether it was filled in, and mtime
    // is used when it was not.
    const std::int64_t created =
        (st.stx_mask & STATX_BTIME) != 0 ? unix_seconds(st.stx_btime.tv_sec) : mtime;
    return db::ScannedFile{
        .created = created,
        .existing_id = std::nullopt,
        .path = file.string(),
        .dir = relative_dir(root, file),
        .name = file.stem().string(),
        .ext = lower_ascii_extension(file),
        .size = static_cast<std::int64_t>(st.stx_size),
        .mtime = mtime,
    };
}

}  // namespace

base::Result<std::int64_t> import_take(IndexerShared& shared, std::int64_t source_id,
                                       std::string_view source_name, const fs::path& root,
                                       const fs::path& file) {
    VESK_TRY_ASSIGN(db::ScannedFile row, scanned_file(root, file));
    // Null for a path not stored yet.
    VESK_TRY_ASSIGN(row.existing_id, db::sample_id_for_path(*shared.db, row.path));
    VESK_TRY(db::upsert_scanned_samples(*shared.db, source_id, source_name, {&row, 1}));
    // Looked up again because a new row has an id only after the upsert.
    VESK_TRY_ASSIGN(const auto id, db::sample_id_for_path(*shared.db, row.path));
    if (!id)
        return base::fail(std::string(kTakeNotStored));
    // Queued before it is asked for: the priority analyser drops an id that has no waiting job.
    queue_pending_jobs(shared, source_id);
    request_analysis_now(shared, *id);
    shared.priority_landed.store(true);
    shared.library_dirty.store(true);
    return *id;
}

}  // namespace vesk::indexer
