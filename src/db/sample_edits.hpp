#pragma once

// What the user does to samples by hand: the favourite mark, the play counter, their
// own tempo, key and tags, the database step of renaming files, and the list of one
// source's samples, newest first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "records/edits.hpp"
#include "records/sample.hpp"

namespace vesk::db {

struct Db;
class Connection;

// One planned rename, after the file has been moved on disk.
struct RenameRow {
    std::string new_path;
    std::int64_t id = 0;
    std::string new_name;  // the file name without extension
};

base::Result<void> write_favorite(Db& db, std::span<const std::int64_t> ids, bool favorite);
base::Result<void> record_play(Db& db, std::int64_t id);

// One transaction over the ids (ids without a row are skipped); the tempo change
// first, then the key change, then the full-text row. True when at least one sample
// was set back to wait for analysis ("detected" on an overridden tempo or key).
// Raises the generation after the commit, also when nothing changed.
base::Result<bool> set_sample_values_rows(Db& db, std::span<const std::int64_t> ids,
                                          const std::optional<records::TempoChange>& tempo,
                                          const std::optional<records::KeyChange>& key);

// The tags cleaned and deduplicated; the user-tag part of the full-text row replaced,
// all in one transaction.
base::Result<void> write_user_tags(Db& db, std::int64_t id, const std::vector<std::string>& tags);

// One transaction; renames that swap or chain names within the call are fine, and an
// unrelated row that holds a new path is deleted. Raises the generation after the
// commit; an empty list does nothing.
base::Result<void> rename_sample_rows(Db& db, std::span<const RenameRow> rows);
// The statements of rename_sample_rows, inside the caller's transaction on the writer.
base::Result<void> write_renamed_rows(Connection& writer, std::span<const RenameRow> rows);

// Newest first (by added_at, then by id).
base::Result<std::vector<records::Sample>> samples_of_source(Db& db, std::int64_t source_id);

}  // namespace vesk::db
