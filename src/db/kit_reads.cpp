/*
 * Reads samples for drum kits, either as a ranked list of candidates or one by id. Both queries
 * start from the same SELECT and visibility condition, run on the locked reader connection and
 * turn rows into records through read_kit_row.
 */
#include "db/kit_reads.hpp"

#include "db/library_db.hpp"

namespace vesk::db {

namespace {
// The column order is fixed by read_kit_row, which reads by position. The text ends in WHERE, so a
// condition must follow directly.
constexpr std::string_view kKitSelect =
    "SELECT s.id, s.name, s.ext, s.path FROM samples s JOIN sources src ON src.id = s.source_id "
    "WHERE ";
constexpr std::string_view kVisible =
    "s.source_id NOT IN (SELECT id FROM sources WHERE hidden = 1)";

// An empty word becomes "%%", which matches every name; as an exclude word it would leave no
// candidates.
std::string like_value(const std::string& word) {
    return "%" + word + "%";
}
}  // namespace

base::Result<records::KitSampleRef> read_kit_row(const Row& row) {
    records::KitSampleRef k;
    VESK_TRY_ASSIGN(k.id, row.integer(0));
    VESK_TRY_ASSIGN(k.name, row.text(1));
    VESK_TRY_ASSIGN(k.ext, row.text(2));
    VESK_TRY_ASSIGN(k.path, row.text(3));
    return k;
}

base::Result<std::vector<records::KitSampleRef>> kit_candidates(
    Db& db, const std::string& category, const std::vector<std::string>& include_words,
    const std::vector<std::string>& exclude_words, const std::vector<std::string>& demote_words,
    std::size_t limit) {
    std::string sql(kKitSelect);
    sql += kVisible;
    sql += " AND src.online = 1 AND s.kind = 0 AND s.status != 2 AND s.category = ?";
    // Values are bound by position, so each must be pushed in the order its placeholder enters the
    // SQL: category, include, exclude, demote.
    std::vector<SqlValue> values{sql_text(category)};
    if (!include_words.empty()) {
        sql += " AND (";
        for (std::size_t i = 0; i < include_words.size(); ++i) {
            if (i > 0)
                sql += " OR ";
            sql += "s.name LIKE ?";
            values.push_back(sql_text(like_value(include_words[i])));
        }
        sql += ")";
    }
    for (const std::string& word : exclude_words) {
        sql += " AND s.name NOT LIKE ?";
        values.push_back(sql_text(like_value(word)));
    }
    sql += " ORDER BY ";
    // Each LIKE yields 0 or 1 and sorts ascending. With demote words "rim" and "open", a name
    // holding only "open" (0, 1) comes before one holding only "rim" (1, 0).
    for (const std::string& word : demote_words) {
        sql += "(s.name LIKE ?), ";
        values.push_back(sql_text(like_value(word)));
    }
    sql += "s.favorite DESC, s.play_count DESC, s.name_key LIMIT ";
    sql += std::to_string(limit == 0 ? 1 : limit);
    auto r = db.reader.lock();
    return r->query(sql, values, read_kit_row);
}

// Looser than kit_candidates: category and status are not checked, and loops are accepted too.
base::Result<std::optional<records::KitSampleRef>> kit_sample_by_id(Db& db, std::int64_t id) {
    std::string sql(kKitSelect);
    sql += "s.id = ? AND ";
    sql += kVisible;
    sql += " AND src.online = 1 AND s.kind != 2";
    auto r = db.reader.lock();
    return r->query_optional(sql, std::vector<SqlValue>{sql_int(id)}, read_kit_row);
}

}  // namespace vesk::db
