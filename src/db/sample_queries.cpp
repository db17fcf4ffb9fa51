#include "db/sample_queries.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/filter_clauses.hpp"
#include "db/large_values.hpp"
#include "db/library_db.hpp"
#include "db/named_hits.hpp"
#include "db/ranked_hits.hpp"
#include "db/sample_rows.hpp"
#include "db/search_text.hpp"

namespace vesk::db {

namespace {

constexpr std::string_view kCamelotOrder =
    "CASE WHEN s.key_mode IN (0, 1) THEN ((7 + ((((CASE s.key_mode WHEN 1 THEN s.key_pc ELSE "
    "s.key_pc - 3 END) - 9) % 12 + 12) % 12) * 7 % 12) % 12) * 2 + (1 - s.key_mode) WHEN "
    "s.key_mode = 2 THEN 100 + s.key_pc ELSE 1000 END ";

// The default order of a text search, which `ranked_page` follows.
constexpr std::string_view kRankOrder = "f.rank, s.favorite DESC, s.name_key";

// The orders led by one value of a narrow hit index: the values the hits answer,
// their order, as order_by_clause writes it, and the index that holds them.
struct LeadSort {
    std::string values;
    LeadOrder order;
    std::string_view index = kHitFilterIndex;
};

std::optional<LeadSort> lead_sort(std::string_view sort, bool desc) {
    using Then = LeadOrder::Then;
    if (sort == "bpm")
        return LeadSort{"s.bpm", {desc, true, Then::name}};
    if (sort == "duration")
        return LeadSort{"s.duration", {desc, true, Then::name}};
    if (sort == "key")
        return LeadSort{std::string(kCamelotOrder), {desc, desc, Then::name}};
    if (sort == "created")
        return LeadSort{"s.created", {desc, true, Then::name}, kHitDateIndex};
    if (sort == "added")
        return LeadSort{"s.added_at", {desc, desc, Then::id}, kHitDateIndex};
    if (sort == "played")
        return LeadSort{"s.last_played, s.play_count", {!desc, true, Then::count}, kHitDateIndex};
    return std::nullopt;
}

std::optional<std::uint16_t> mask_of(const PreparedQuery& q) {
    if (!q.filters.key)
        return std::nullopt;
    return scale_mask(*q.filters.key);
}

}  // namespace

std::string order_by_clause(std::string_view sort, bool desc, bool has_text, std::int64_t seed,
                            std::optional<std::uint16_t> mask) {
    const std::string dir = desc ? "DESC" : "ASC";
    const std::string flip = desc ? "ASC" : "DESC";
    if (sort == "fit" && mask)
        return "scale_fit(" + std::string(kFeaturesOfRow) + ", " + std::to_string(*mask)
               + ") DESC NULLS LAST, s.name_key";
    if (sort == "bpm")
        return "s.bpm " + dir + " NULLS LAST, s.name_key";
    if (sort == "key")
        return std::string(kCamelotOrder) + dir + ", s.name_key";
    if (sort == "name")
        return "s.name_key " + dir + ", s.id";
    if (sort == "added")
        return "s.added_at " + dir + ", s.id " + dir;
    if (sort == "played")
        return "s.last_played " + flip + " NULLS LAST, s.play_count DESC";
    if (sort == "random")
        return "((s.id * 2654435761 + " + std::to_string(seed & 2147483647) + ") % 4294967291)";
    if (sort == "created")
        return "s.created " + dir + " NULLS LAST, s.name_key";
    if (sort == "duration")
        return "s.duration " + dir + " NULLS LAST, s.name_key";
    if (has_text)
        return std::string(kRankOrder);
    return "s.dir_key, s.name_key";
}

namespace {

// The rows of `ids`, in that order.
base::Result<std::vector<records::Sample>> rows_in_order(Connection& reader,
                                                         const std::vector<std::int64_t>& ids) {
    std::vector<SqlValue> values(ids.begin(), ids.end());
    std::string sql = "SELECT ";
    sql += sample_columns;
    sql += kSampleFrom;
    sql += " WHERE s.id IN (" + placeholders(ids.size()) + ")";
    VESK_TRY_ASSIGN(auto found, reader.query_cached(sql, values, read_sample_row));
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < found.size(); ++i)
        at.emplace(found[i].id, i);
    std::vector<records::Sample> rows;
    rows.reserve(ids.size());
    for (const std::int64_t id : ids)
        if (auto it = at.find(id); it != at.end())
            rows.push_back(std::move(found[it->second]));
    return rows;
}

struct IdAndTotal {
    std::int64_t id;
    std::int64_t total;
};

// A text search reads the full-text hits once: the page's ids and the count of all
// hits come from one statement whose rows are narrow; only the page's own rows are
// then read whole. In the default order the hits are counted and the page kept
// while they are read; other orders take the window count before the order and
// the limit.
base::Result<records::Page> text_page(Connection& reader, const WhereParts& w,
                                      const std::string& order,
                                      const records::QueryRequest& request, std::int64_t limit,
                                      std::int64_t offset) {
    // The planner looks hits up in the table by id; the hit index holds the same
    // answer in a third of the pages when it has every column the statement reads.
    const std::string from = w.in_hit_index
                                 ? "FROM samples s INDEXED BY " + std::string(kHitIndex) + " "
                                 : std::string("FROM samples s ");
    if (order == kRankOrder) {
        // With every filter in the narrow index the hits are read from it, without
        // their names; otherwise the rows are read anyway, and their names with them.
        const std::string hits_sql =
            w.in_hit_index ? "SELECT s.id, f.rank, s.favorite FROM samples s INDEXED BY "
                                 + std::string(kHitFilterIndex) + " " + std::string(kRankedTextJoin)
                                 + " WHERE " + w.where_sql
                           : "SELECT s.id, f.rank, s.favorite, s.name_key FROM samples s "
                                 + std::string(kRankedTextJoin) + " WHERE " + w.where_sql;
        VESK_TRY_ASSIGN(CachedStatement hits, reader.prepare_cached(hits_sql));
        VESK_TRY(hits->bind(w.values));
        VESK_TRY_ASSIGN(const RankedPage ranked,
                        w.in_hit_index ? ranked_page_then_names(reader, *hits, limit, offset)
                                       : ranked_page(*hits, limit, offset));
        records::Page page;
        page.offset = offset;
        page.total = ranked.total;
        if (!ranked.ids.empty()) {
            VESK_TRY_ASSIGN(page.rows, rows_in_order(reader, ranked.ids));
        }
        return page;
    }
    if (const auto lead = lead_sort(request.sort, request.desc); lead && w.in_hit_index) {
        // The filtered hits with the order's value from the narrow index; the names
        // only for the hits of equal value that reach the page.
        VESK_TRY_ASSIGN(
            CachedStatement hits,
            reader.prepare_cached("SELECT s.id, " + lead->values + " FROM samples s INDEXED BY "
                                  + std::string(lead->index) + " " + w.join_sql + " WHERE "
                                  + w.where_sql));
        VESK_TRY(hits->bind(w.values));
        VESK_TRY_ASSIGN(const RankedPage led,
                        lead_ordered_page(reader, *hits, lead->order, limit, offset));
        records::Page page;
        page.offset = offset;
        page.total = led.total;
        if (!led.ids.empty()) {
            VESK_TRY_ASSIGN(page.rows, rows_in_order(reader, led.ids));
        }
        return page;
    }
    if (request.sort == "name" && w.in_hit_index) {
        // The filtered hits from the narrow index, then their order from the name index.
        VESK_TRY_ASSIGN(auto ids, reader.query_cached("SELECT s.id FROM samples s INDEXED BY "
                                                          + std::string(kHitFilterIndex) + " "
                                                          + w.join_sql + " WHERE " + w.where_sql,
                                                      w.values, read_id_column));
        std::sort(ids.begin(), ids.end());
        records::Page page;
        page.offset = offset;
        page.total = static_cast<std::int64_t>(ids.size());
        VESK_TRY_ASSIGN(const auto page_ids,
                        name_ordered_page(reader, ids, request.desc, limit, offset));
        if (!page_ids.empty()) {
            VESK_TRY_ASSIGN(page.rows, rows_in_order(reader, page_ids));
        }
        return page;
    }
    const std::string ids_sql = "SELECT s.id, COUNT(*) OVER () " + from + w.join_sql + " WHERE "
                                + w.where_sql + " ORDER BY " + order + " LIMIT "
                                + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    VESK_TRY_ASSIGN(
        const auto hits,
        reader.query_cached(ids_sql, w.values, [](const Row& row) -> Result<IdAndTotal> {
            VESK_TRY_ASSIGN(const std::int64_t id, row.integer(0));
            VESK_TRY_ASSIGN(const std::int64_t total, row.integer(1));
            return IdAndTotal{id, total};
        }));
    records::Page page;
    page.offset = offset;
    if (!hits.empty()) {
        page.total = hits.front().total;
    } else if (offset > 0) {  // past the end: the window had no row to carry the count
        const std::string count_sql =
            "SELECT COUNT(*) " + from + w.join_sql + " WHERE " + w.where_sql;
        VESK_TRY_ASSIGN(page.total, reader.query_row_cached(count_sql, w.values, read_id_column));
    }
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const IdAndTotal& h : hits)
        ids.push_back(h.id);
    if (!ids.empty()) {
        VESK_TRY_ASSIGN(page.rows, rows_in_order(reader, ids));
    }
    return page;
}

// Without text: the count, then the page's ids in order (narrow rows, however many
// the order passes over), then the page's rows read whole.
base::Result<records::Page> list_page(Connection& reader, const WhereParts& w,
                                      const std::string& order, std::int64_t limit,
                                      std::int64_t offset) {
    records::Page page;
    page.offset = offset;
    const std::string count_sql =
        "SELECT COUNT(*) FROM samples s " + w.join_sql + " WHERE " + w.where_sql;
    VESK_TRY_ASSIGN(page.total, reader.query_row_cached(count_sql, w.values, read_id_column));
    const std::string ids_sql = "SELECT s.id FROM samples s " + w.join_sql + " WHERE " + w.where_sql
                                + " ORDER BY " + order + " LIMIT " + std::to_string(limit)
                                + " OFFSET " + std::to_string(offset);
    VESK_TRY_ASSIGN(const auto ids, reader.query_cached(ids_sql, w.values, read_id_column));
    if (!ids.empty()) {
        VESK_TRY_ASSIGN(page.rows, rows_in_order(reader, ids));
    }
    return page;
}

}  // namespace

base::Result<records::Page> query_sample_page(Db& db, const records::QueryRequest& request) {
    VESK_TRY(check_search_text(request.filters.text));
    const PreparedQuery q = prepare_query(request.filters);
    const WhereParts w = where_clause(q, OmittedFacet::none, unix_now());
    const std::string order =
        order_by_clause(request.sort, request.desc, w.has_text, request.seed, mask_of(q));
    const std::int64_t limit = std::clamp<std::int64_t>(request.limit, 1, 1000);
    const std::int64_t offset = std::max<std::int64_t>(request.offset, 0);

    auto reader = db.reader.lock();
    // One snapshot for every statement, so the count and the rows agree.
    VESK_TRY_ASSIGN(Transaction snapshot, Transaction::begin(*reader));
    auto page = w.has_text ? text_page(*reader, w, order, request, limit, offset)
                           : list_page(*reader, w, order, limit, offset);
    if (page)
        (void)snapshot.commit();
    return page;
}

base::Result<std::vector<std::int64_t>> matching_ids(Db& db, const records::Filters& filters,
                                                     const std::optional<SortOrder>& sort) {
    VESK_TRY(check_search_text(filters.text));
    const PreparedQuery q = prepare_query(filters);
    const WhereParts w = where_clause(q, OmittedFacet::none, unix_now());
    const std::string order =
        sort ? order_by_clause(sort->sort, sort->desc, w.has_text, sort->seed, mask_of(q)) : "";
    // Ordered by rank, the rank comes from hit_rank (the same numbers, read faster).
    const std::string join =
        w.has_text && order == kRankOrder ? std::string(kRankedTextJoin) : w.join_sql;
    std::string sql = "SELECT s.id FROM samples s " + join + " WHERE " + w.where_sql;
    if (sort)
        sql += " ORDER BY " + order;
    auto reader = db.reader.lock();
    return reader->query(sql, w.values, read_id_column);
}

}  // namespace vesk::db
