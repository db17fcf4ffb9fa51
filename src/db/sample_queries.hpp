#pragma once

// The library's list queries: one page of samples with the total count, and the
// ids of every matching sample, both on the reader connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/filters.hpp"
#include "records/library_lists.hpp"

namespace vesk::db {

struct Db;

// The ORDER BY text (without the words ORDER BY) for a sort name. `mask` is the
// key filter's scale mask, used by "fit"; `has_text` picks the full-text rank as the
// default order.
std::string order_by_clause(std::string_view sort, bool desc, bool has_text, std::int64_t seed,
                            std::optional<std::uint16_t> mask);

// Count and page under one hold of the reader; limit kept within 1..1000, a
// negative offset read as 0 (and reported so). The text is refused as
// check_search_text refuses it, here and in matching_ids.
base::Result<records::Page> query_sample_page(Db& db, const records::QueryRequest& request);

struct SortOrder {
    std::string sort;
    bool desc = false;
    std::int64_t seed = 0;
};

// Every matching id, in the sort's order, or in row order without one.
base::Result<std::vector<std::int64_t>> matching_ids(Db& db, const records::Filters& filters,
                                                     const std::optional<SortOrder>& sort);

}  // namespace vesk::db
