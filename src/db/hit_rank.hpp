#pragma once

// The full-text rank of a search hit, the same number as the table's own bm25()
// gives with its default weights, for a full-text statement that reads the row's
// stored token count itself. bm25() looks that count up with a statement of its
// own for every hit, which at a million rows costs more than everything else the
// search does per hit; read through a join (or a subquery) of the statement that
// already walks the hits, it costs a seek in a small table.
//
// Registered on every connection as the full-text function
// "hit_rank"(samples_fts, sz), where sz is the row's record in
// samples_fts_docsize (NULL or a malformed record: the count is asked of the
// table, as bm25() does).

#include "base/result.hpp"

namespace vesk::db {

class Connection;

base::Result<void> register_hit_rank(Connection& connection);

}  // namespace vesk::db
