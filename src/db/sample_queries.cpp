#include "db/sample_queries.hpp"

#include <algorithm>

#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/sample_rows.hpp"
#include "db/search_text.hpp"

namespace vesk::db {

namespace {

constexpr std::string_view kCamelotOrder =
    "CASE WHEN s.key_mode IN (0, 1) THEN ((7 + ((((CASE s.key_mode WHEN 1 THEN s.key_pc ELSE "
    "s.key_pc - 3 END) - 9) % 12 + 12) % 12) * 7 % 12) % 12) * 2 + (1 - s.key_mode) WHEN "
    "s.key_mode = 2 THEN 100 + s.key_pc ELSE 1000 END ";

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
        return "scale_fit(s.features, " + std::to_string(*mask) + ") DESC NULLS LAST, s.name_key";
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
        return "f.rank, s.favorite DESC, s.name_key";
    return "s.dir_key, s.name_key";
}

base::Result<records::Page> query_sample_page(Db& db, const records::QueryRequest& request) {
    const PreparedQuery q = prepare_query(request.filters);
    const WhereParts w = where_clause(q, OmittedFacet::none, unix_now());
    const std::string order =
        order_by_clause(request.sort, request.desc, w.has_text, request.seed, mask_of(q));

    const std::string count_sql =
        "SELECT COUNT(*) FROM samples s " + w.join_sql + " WHERE " + w.where_sql;
    const std::int64_t limit = std::clamp<std::int64_t>(request.limit, 1, 1000);
    const std::int64_t offset = std::max<std::int64_t>(request.offset, 0);
    std::string page_sql = "SELECT ";
    page_sql += sample_columns;
    page_sql += kSampleFrom;
    page_sql += " " + w.join_sql + " WHERE " + w.where_sql + " ORDER BY " + order + " LIMIT "
                + std::to_string(limit) + " OFFSET " + std::to_string(offset);

    auto reader = db.reader.lock();
    records::Page page;
    VESK_TRY_ASSIGN(page.total, reader->query_row(count_sql, w.values, read_id_column));
    page.offset = offset;
    VESK_TRY_ASSIGN(page.rows, reader->query(page_sql, w.values, read_sample_row));
    return page;
}

base::Result<std::vector<std::int64_t>> matching_ids(Db& db, const records::Filters& filters,
                                                     const std::optional<SortOrder>& sort) {
    const PreparedQuery q = prepare_query(filters);
    const WhereParts w = where_clause(q, OmittedFacet::none, unix_now());
    std::string sql = "SELECT s.id FROM samples s " + w.join_sql + " WHERE " + w.where_sql;
    if (sort)
        sql += " ORDER BY "
               + order_by_clause(sort->sort, sort->desc, w.has_text, sort->seed, mask_of(q));
    auto reader = db.reader.lock();
    return reader->query(sql, w.values, read_id_column);
}

}  // namespace vesk::db
