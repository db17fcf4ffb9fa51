#pragma once

// The page of a set of full-text hits in name order ("s.name_key ASC|DESC, s.id"),
// for hits already filtered from the narrow hit index: the name index is walked in
// its order and the hits picked out as they come, which for the first pages of
// any but the rarest hits passes over a few thousand entries; when the walk would
// pass over many more entries than there are hits (judged from the spread of the
// ids before it starts, and cut short when it does), the hits are read by id from
// the hit index and sorted there instead.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vesk::db {

class Connection;

// `ids` ascending, all in the sample table of the reader's current snapshot.
base::Result<std::vector<std::int64_t>> name_ordered_page(Connection& reader,
                                                          std::span<const std::int64_t> ids,
                                                          bool desc, std::int64_t limit,
                                                          std::int64_t offset);

}  // namespace vesk::db
