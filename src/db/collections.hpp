#pragma once

// The user's collections of samples.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/library_lists.hpp"

namespace vesk::db {

struct Db;

// By name, letter case ignored, each with its item count.
base::Result<std::vector<records::Collection>> load_collections(Db& db);
base::Result<std::int64_t> insert_collection(Db& db, std::string_view name, std::string_view color);
// One transaction, so a failed colour change leaves the name as it was too.
base::Result<void> update_collection_row(Db& db, std::int64_t id,
                                         const std::optional<std::string>& name,
                                         const std::optional<std::string>& color);
base::Result<void> delete_collection_row(Db& db, std::int64_t id);

// One transaction each. An item already there keeps its first added_at; an id that
// names no sample or collection fails the whole call.
base::Result<void> insert_collection_items(Db& db, std::int64_t collection_id,
                                           std::span<const std::int64_t> sample_ids);
base::Result<void> delete_collection_items(Db& db, std::int64_t collection_id,
                                           std::span<const std::int64_t> sample_ids);

base::Result<std::vector<std::int64_t>> collections_of_sample(Db& db, std::int64_t sample_id);

}  // namespace vesk::db
