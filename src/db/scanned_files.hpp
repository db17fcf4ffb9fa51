#pragma once

// Keeping sample rows in step with the files the scan finds: batches of scanned
// files, what a source already holds, deletes of vanished files and folders, file
// creation times, the take rows' moves and lookups by path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::db {

struct Db;
class Connection;
struct UserOverrides;

struct ScannedFile {
    std::optional<std::int64_t> created;      // Unix seconds; none when the scan doesn't know
    std::optional<std::int64_t> existing_id;  // the row holding this path (a changed file)
    std::string path;                         // full path, unique over the library
    std::string dir;                          // relative to the source root, "/"-joined
    std::string name;                         // file name without extension
    std::string ext;                          // without the dot, ASCII lower case
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // whole Unix seconds, 0 before 1970
};

struct StoredFileRow {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> created;
    friend bool operator==(const StoredFileRow&, const StoredFileRow&) = default;
};

// A changed place inside a source: a file or folder path and the same place
// relative to the root ("" for the root itself).
struct PathScope {
    std::string path;
    std::string dir;
};

// What the scan settles from a file's name and folders: the MIDI part for "mid" and
// "midi" (compared exactly), else the name's kind, key, category and tags, no tempo.
meta::ResolvedMetadata scanned_file_metadata(std::string_view dir, std::string_view name,
                                             std::string_view ext);

// The user's tempo and key replace what the program found (source code 4).
void apply_user_overrides(meta::ResolvedMetadata& metadata, const UserOverrides& overrides);

// One transaction: new files are inserted, changed files updated (waiting for
// analysis again, user values kept), every written row gets its full-text row. A new
// file whose path is already in the library is skipped; any other failure rolls the
// whole batch back. Raises the generation after the commit.
base::Result<void> upsert_scanned_samples(Db& db, std::int64_t source_id,
                                          std::string_view source_name,
                                          std::span<const ScannedFile> files);

// On the reader: path -> stored row, for the whole source or one scope of it.
base::Result<std::unordered_map<std::string, StoredFileRow>> source_file_rows(
    Db& db, std::int64_t source_id, const std::optional<PathScope>& scope);

// One transaction; raises the generation, also for an empty list.
base::Result<void> delete_samples(Db& db, std::span<const std::int64_t> ids);

// One transaction of (id, created) pairs; an empty list returns at once.
base::Result<void> store_created_times(
    Db& db, std::span<const std::pair<std::int64_t, std::int64_t>> times);

base::Result<std::optional<std::int64_t>> sample_id_for_path(Db& db, std::string_view path);

// Moves a row to a new path (a row already there goes); status, analysis values and
// user values stay.
base::Result<void> move_sample_row(Db& db, std::int64_t id, std::int64_t source_id,
                                   std::string_view path, std::string_view dir,
                                   std::string_view name, std::int64_t size, std::int64_t mtime);

// The ids of the paths that have a row, in the order of the paths.
base::Result<std::vector<std::int64_t>> lookup_ids_for_paths(Db& db,
                                                             std::span<const std::string> paths);

// Both return the number of rows deleted and raise the generation after the lock
// is released. The scope takes its file, the whole source for an empty dir, or the
// folder and every folder below it.
base::Result<std::int64_t> delete_samples_in_scope(Db& db, std::int64_t source_id,
                                                   const PathScope& scope);
base::Result<std::int64_t> delete_samples_in_dir(Db& db, std::int64_t source_id,
                                                 std::string_view dir);

}  // namespace vesk::db
