#pragma once

// The page of a full-text search and the count of all its hits, from one pass over
// the hits: each hit is read once with the few values its order needs, and only the
// hits that can reach the page are sorted. The default order (rank, then favourites,
// then name), and the orders led by one value (tempo, key, length, creation, date
// added, last play).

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

// An order led by one value of each hit: "v ASC|DESC [NULLS LAST]", then what orders
// the hits of equal value.
struct LeadOrder {
    bool desc = false;
    // Where hits without the value go: SQLite's own place is first when ascending and
    // last when descending, unless the order says NULLS LAST.
    bool nulls_last = false;
    enum class Then {
        name,   // ", s.name_key" (ascending whatever the lead's direction), then id
        id,     // ", s.id" in the lead's direction
        count,  // a second value, descending, then id: the hits answer (id, lead, count)
    };
    Then then = Then::name;
};

// The page in `order` from hits that answer (id, lead value[, count]); for
// Then::name the name keys are read from `reader`'s sample rows afterwards, only for
// the hits whose place on the page they decide, as ranked_page_then_names does. A
// count that is not an integer fails, as it fails the reading of the row.
base::Result<RankedPage> lead_ordered_page(Connection& reader, Statement& hits,
                                           const LeadOrder& order, std::int64_t limit,
                                           std::int64_t offset);

}  // namespace vesk::db
