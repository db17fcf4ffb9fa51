#pragma once

// The library's folders: sources, the hidden source that holds recorded takes, the
// folders excluded inside a source and the folder tree with sample counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/library_lists.hpp"
#include "records/library_results.hpp"

namespace vesk::db {

struct Db;

// The folder's own name: the last component of the path (invalid UTF-8 replaced),
// or the whole path text when it has none ("/").
std::string source_name_for_path(std::string_view path);

// A path that is already a source keeps its row; its id is returned.
base::Result<std::int64_t> add_source_row(Db& db, std::string_view path);
// Creates the hidden "Takes" source once and keeps it hidden and online.
base::Result<std::int64_t> ensure_takes_source(Db& db, std::string_view path);

// The visible sources by name (ASCII case ignored), each with its sample count and
// excluded folders.
base::Result<std::vector<records::Source>> load_sources(Db& db);
// The ids of the visible sources in the order of load_sources, without counting
// their rows.
base::Result<std::vector<std::int64_t>> visible_source_ids(Db& db);
// The visible source of that id, as load_sources has it; none for the hidden one.
base::Result<std::optional<records::Source>> source_for_scan(Db& db, std::int64_t source_id);

base::Result<std::vector<std::string>> source_dirs(Db& db, std::int64_t source_id);

// One transaction: clears the folder's exclusion and every exclusion below it, then
// records the folder when `excluded` is set. The folder's samples are not touched.
base::Result<void> set_dir_excluded_rows(Db& db, std::int64_t source_id, std::string_view dir,
                                         bool excluded);

// Both raise the generation after the lock is released.
base::Result<void> set_source_online(Db& db, std::int64_t source_id, bool online);
base::Result<void> delete_source(Db& db, std::int64_t source_id);

// The folders one level below `parent` ("/" trimmed from both ends), each with the
// samples in it and below it, in natural order.
base::Result<std::vector<records::DirNode>> dir_counts(Db& db, std::int64_t source_id,
                                                       std::string_view parent);

}  // namespace vesk::db
