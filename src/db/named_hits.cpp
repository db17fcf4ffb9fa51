#include "db/named_hits.hpp"

#include <algorithm>
#include <string>

#include "db/connection.hpp"
#include "db/filter_clauses.hpp"
#include "db/sample_rows.hpp"

namespace vesk::db {

namespace {

// Steps of the walk allowed per hit before reading the names by id is cheaper: a
// step is a move to the next index entry, a read by id a search from the root.
constexpr std::size_t kStepsPerHit = 8;
constexpr std::size_t kFreeSteps = 2000;

}  // namespace

base::Result<std::vector<std::int64_t>> name_ordered_page(Connection& reader,
                                                          std::span<const std::int64_t> ids,
                                                          bool desc, std::int64_t limit,
                                                          std::int64_t offset) {
    std::vector<std::int64_t> page;
    const auto first = static_cast<std::size_t>(offset);
    if (first >= ids.size())
        return page;
    const std::size_t end = std::min(ids.size(), first + static_cast<std::size_t>(limit));
    const std::string dir = desc ? "DESC" : "ASC";
    const std::size_t budget = kStepsPerHit * ids.size() + kFreeSteps;
    // Hits spread over the ids as over the name order: the walk passes over about
    // as many entries per hit as the id range holds ids per hit.
    VESK_TRY_ASSIGN(const std::int64_t span,
                    reader.query_row("SELECT ifnull((SELECT max(id) FROM samples) - (SELECT "
                                     "min(id) FROM samples) + 1, 0)",
                                     {}, read_id_column));
    const double expected_steps =
        static_cast<double>(end) * static_cast<double>(span) / static_cast<double>(ids.size());
    if (expected_steps <= static_cast<double>(budget)) {
        VESK_TRY_ASSIGN(
            Statement walk,
            reader.prepare("SELECT id FROM samples INDEXED BY samples_name_key ORDER BY "
                           "name_key "
                           + dir + ", id"));
        std::size_t found = 0;
        for (std::size_t steps = 0; steps < budget && found < end; ++steps) {
            VESK_TRY_ASSIGN(const bool more, walk.step());
            if (!more)
                break;
            VESK_TRY_ASSIGN(const std::int64_t id, walk.row().integer(0));
            if (!std::binary_search(ids.begin(), ids.end(), id))
                continue;
            if (found >= first)
                page.push_back(id);
            ++found;
        }
        if (found == end)
            return page;
    }
    page.clear();
    return reader.query("SELECT s.id FROM samples s INDEXED BY " + std::string(kHitIndex)
                            + " WHERE s.id IN (SELECT value FROM json_each(?)) ORDER BY s.name_key "
                            + dir + ", s.id LIMIT " + std::to_string(end - first) + " OFFSET "
                            + std::to_string(first),
                        {{SqlValue(json_id_list(ids))}}, read_id_column);
}

}  // namespace vesk::db
