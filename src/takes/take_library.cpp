/*
 * Brings a take to one of two ends: its file in Recordings with the row re-pointed, or its file in
 * the Trash with the row deleted. A save moves the file first and updates the row second, both
 * under the indexer's scan_lock, and only then asks for analysis and reports a new source.
 * Clearing by age just picks ids and hands them to trash_take_files, which looks at the disk to
 * learn which rows may go. A row's source_id is what marks it as an unsaved take.
 */
#include "takes/take_library.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/json/writer.hpp"
#include "db/library_db.hpp"
#include "db/sample_edits.hpp"
#include "db/sample_rows.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "indexer/indexer_shared.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/source_ops.hpp"

namespace vesk::takes {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& root, const fs::path& path) {
    return indexer::relative_path(root, path).has_value();
}

// lstat looks at a link itself, so a take that is a symlink with a lost target still counts as
// present and keeps its row.
bool can_examine(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves `from` into `folder` under `name` or the first free numbered form of it.
base::Result<fs::path> move_into_place(const fs::path& from, const fs::path& folder,
                                       const std::string& name) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return base::fail(ec.message());
    // Another writer may take the free name between the look and the move.
    base::Error last{"no free name"};
    // unique_path only finds a name and move_no_replace refuses one taken since, so a lost race
    // tries again with a fresh name. After eight lost races the last error is returned.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path target = base::unique_path(folder, name);
        auto moved = base::move_no_replace(from, target);
        if (moved)
            return target;
        last = moved.error();
        // The target doesn't exist, so the move failed for some reason other than a taken name and
        // a new name wouldn't help.
        if (!fs::exists(target, ec))
            break;
    }
    return base::fail(last);
}

struct FileFacts {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

base::Result<FileFacts> examine(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return base::fail(std::strerror(errno));
    // A file time before 1970 is stored as 0, so mtime is never negative.
    return FileFacts{static_cast<std::int64_t>(st.st_size),
                     st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

std::int64_t unix_now() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

struct NewHome {
    std::int64_t source_id = 0;
    fs::path root;
    // Set when the source's row was made during this save; the indexer must then be told of it
    // once the lock is released.
    bool new_source = false;
};

base::Result<NewHome> home_for(db::Db& db, const fs::path& recordings) {
    VESK_TRY_ASSIGN(auto sources, db::load_sources(db));
    for (const auto& source : sources) {
        // The first source that holds Recordings wins, even if its root lies several folders
        // above.
        if (inside(fs::path(source.path), recordings))
            return NewHome{source.id, fs::path(source.path), false};
    }
    VESK_TRY_ASSIGN(std::int64_t id,
                    db::add_source_row(db, json::to_valid_utf8(recordings.string())));
    return NewHome{id, recordings, true};
}

// Steps of a save that follow the move; the caller undoes the move when they fail.
base::Result<NewHome> repoint_row(db::Db& db, const records::Sample& row,
                                  const fs::path& recordings, const fs::path& moved) {
    VESK_TRY_ASSIGN(NewHome home, home_for(db, recordings));
    VESK_TRY_ASSIGN(FileFacts facts, examine(moved));
    const fs::path file_name = moved.filename();
    // The name follows the file the move chose: "hum 2.wav" is listed as "hum 2", not under the
    // take's old name.
    const std::string name =
        file_name.empty() ? row.name : json::to_valid_utf8(file_name.stem().string());
    // Relative to the source's root, so it is empty when Recordings is itself the source.
    const std::string dir = indexer::relative_dir(home.root, moved);
    VESK_TRY(db::move_sample_row(db, row.id, home.source_id, json::to_valid_utf8(moved.string()),
                                 dir, name, facts.size, facts.mtime));
    return home;
}

}  // namespace

std::string take_gone_error() {
    return "That take is gone";
}

fs::path recordings_dir(const fs::path& saved_sounds_dir) {
    return saved_sounds_dir / "Recordings";
}

base::Result<records::TakesListing> list_take_rows(db::Db& db, std::int64_t takes_source_id) {
    VESK_TRY_ASSIGN(auto rows, db::samples_of_source(db, takes_source_id));
    records::TakesListing listing;
    listing.source_id = takes_source_id;
    for (const auto& row : rows) {
        std::error_code ec;
        // On an error file_size returns the largest value its type holds, which would wreck the
        // sum if ec weren't looked at first.
        const auto size = fs::file_size(fs::path(row.path), ec);
        if (!ec)
            listing.bytes += size;
    }
    listing.rows = std::move(rows);
    return listing;
}

base::Result<records::Sample> save_take_to_recordings(db::Db& db, indexer::IndexerShared& indexer,
                                                      const TakePlaces& places, std::int64_t id) {
    VESK_TRY_ASSIGN(auto found, db::sample_by_id(db, id));
    if (!found)
        return base::fail(take_gone_error());
    records::Sample row = std::move(*found);
    if (row.source_id != places.takes_source_id)
        return row;
    const fs::path recordings = recordings_dir(places.saved_sounds_dir);
    const fs::path old_path(row.path);
    // A stored path that is empty or ends in a slash has no file name, so there would be nothing
    // to place in Recordings.
    const fs::path file_name = old_path.filename();
    if (file_name.empty())
        return base::fail("That take has no file");

    NewHome home;
    {
        // No scan or watcher event may see the file between its two places.
        std::lock_guard scan(indexer.scan_lock);
        auto moved = move_into_place(old_path, recordings, file_name.string());
        if (!moved)
            return base::fail("Couldn't save the take: " + moved.error().message);
        auto repointed = repoint_row(db, row, recordings, *moved);
        // The undo runs with the lock still held and replaces nothing. If the old place has been
        // taken meanwhile, the file stays in Recordings and the error says where.
        if (!repointed) {
            // The row still names the old place: put the file back there.
            if (auto back = base::move_no_replace(*moved, old_path); !back)
                return base::fail(repointed.error().message + " (the take stays in "
                                  + json::to_valid_utf8(moved->string()) + ")");
            return base::fail(repointed.error());
        }
        home = *repointed;
    }
    // By now the lock's scope has ended and the row names the new place, so a lookup by id finds
    // the moved file.
    indexer::request_analysis_now(indexer, row.id);
    if (home.new_source)
        VESK_TRY(indexer::add_source(indexer, json::to_valid_utf8(recordings.string()), {}));
    // Read afresh, since the local row still holds the old path, name and source.
    VESK_TRY_ASSIGN(auto saved, db::sample_by_id(db, id));
    if (!saved)
        return base::fail(take_gone_error());
    return std::move(*saved);
}

base::Result<std::int64_t> trash_take_files(db::Db& db, const TakePlaces& places,
                                            std::span<const std::int64_t> ids,
                                            render::Trash* trash) {
    const fs::path recordings = recordings_dir(places.saved_sounds_dir);
    std::vector<records::Sample> rows;
    if (!ids.empty()) {
        VESK_TRY_ASSIGN(rows, db::samples_by_ids(db, ids));
    }
    std::vector<records::Sample> kept;
    for (auto& row : rows) {
        // An unsaved take is known by its source, a saved one by its path, because a saved take
        // may share a source with ordinary samples.
        if (row.source_id == places.takes_source_id || inside(recordings, fs::path(row.path)))
            kept.push_back(std::move(row));
    }
    if (kept.empty())
        return 0;
    std::vector<fs::path> paths;
    for (const auto& row : kept)
        paths.emplace_back(row.path);
    // Preset to a failure, so a null trash needs no branch of its own below.
    base::Result<> moved = base::fail("Couldn't reach the Trash");
    if (trash)
        moved = render::trash_in_background(*trash, paths);
    // The disk decides, not the Trash's answer. If one of two files was moved before a failure,
    // its row goes and the other's stays.
    std::vector<std::int64_t> gone;
    for (const auto& row : kept) {
        if (!can_examine(fs::path(row.path)))
            gone.push_back(row.id);
    }
    if (!gone.empty())
        VESK_TRY(db::delete_samples(db, gone));
    // A failed move is an error only when no row can go; otherwise the caller gets the count and
    // no word of the failure.
    if (!moved && gone.empty())
        return base::fail("Couldn't move the takes to the Trash: " + moved.error().message);
    return static_cast<std::int64_t>(gone.size());
}

base::Result<std::int64_t> trash_unsaved_takes(db::Db& db, const TakePlaces& places,
                                               std::optional<std::int64_t> age_seconds,
                                               render::Trash* trash,
                                               std::optional<std::int64_t> now) {
    VESK_TRY_ASSIGN(auto rows, db::samples_of_source(db, places.takes_source_id));
    // With now at 2,000,000 and an age of 604,800 the cutoff is 1,395,200, and a take added at
    // just that second stays. Without an age the cutoff isn't used.
    const std::int64_t cutoff = age_seconds ? now.value_or(unix_now()) - *age_seconds : 0;
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
        if (!age_seconds || row.added < cutoff)
            ids.push_back(row.id);
    }
    return trash_take_files(db, places, ids, trash);
}

}  // namespace vesk::takes
