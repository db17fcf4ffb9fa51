#pragma once

// Drum-kit candidates: one-shots of a category on online, visible sources, ordered
// for one kit slot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "records/library_results.hpp"

namespace vesk::db {

struct Db;

// id, name, ext, path.
base::Result<records::KitSampleRef> read_kit_row(const Row& row);

// A name must hold one include word (when there are any) and no exclude word; names
// holding a demote word come later, earlier demote words weighing more; then
// favourites, play count and the name in natural order. Words match as LIKE
// '%word%' (ASCII case ignored). A limit of 0 is taken as 1.
base::Result<std::vector<records::KitSampleRef>> kit_candidates(
    Db& db, const std::string& category, const std::vector<std::string>& include_words,
    const std::vector<std::string>& exclude_words, const std::vector<std::string>& demote_words,
    std::size_t limit);

// None for a MIDI file, a sample of a hidden or offline source, or no sample.
base::Result<std::optional<records::KitSampleRef>> kit_sample_by_id(Db& db, std::int64_t id);

}  // namespace vesk::db
