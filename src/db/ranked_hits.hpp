#pragma once

// The page of a full-text search in its default order (rank, then favourites,
// then name) and the count of all its hits, from one pass over the hits: each hit
// is read once with the few values that order needs, and only the page's share is
// kept and sorted.

#include <cstdint>
#include <vector>

#include "base/result.hpp"

namespace vesk::db {

class Connection;
class Statement;

struct RankedPage {
    std::vector<std::int64_t> ids;  // in order, at most `limit`
    std::int64_t total = 0;
};

// `hits` is bound and answers (id, rank, favorite, name_key) per hit. The order is
// the one "f.rank, s.favorite DESC, s.name_key" gives, with SQLite's ordering of
// the name key's values; hits equal in all three come in id order.
base::Result<RankedPage> ranked_page(Statement& hits, std::int64_t limit, std::int64_t offset);

// The same page from hits that answer (id, rank, favorite) only: the name keys,
// which only order hits of equal rank and favourite, are read from `reader`'s
// sample rows afterwards, and only for the hits whose place on the page they
// decide (the groups of equal rank and favourite that reach into the page).
base::Result<RankedPage> ranked_page_then_names(Connection& reader, Statement& hits,
                                                std::int64_t limit, std::int64_t offset);

}  // namespace vesk::db
