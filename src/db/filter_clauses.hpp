#pragma once

// The library filter as SQL: the selecting part of every statement that depends on
// the user's filters (the page, the matching ids, the facet counts). Every text or
// number that comes from the user travels as a bound value; only integers the
// builder computes itself (key codes, pitch classes, the scale mask) are written
// into the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/sql_value.hpp"
#include "records/filters.hpp"

namespace vesk::db {

// The filters after the search text was read: its field words applied, its plain
// words turned into full-text expressions.
struct PreparedQuery {
    records::Filters filters;
    std::optional<std::string> match_expr;    // FTS5 expression of the plain words
    std::optional<std::string> exclude_expr;  // FTS5 expression of the minus words
    friend bool operator==(const PreparedQuery&, const PreparedQuery&) = default;
};

struct WhereParts {
    std::string join_sql;          // empty, or the full-text JOIN (placed right after "samples s")
    std::string where_sql;         // never empty: the hidden-source clause comes first
    std::vector<SqlValue> values;  // the JOIN's placeholders, then the WHERE's
    bool has_text = false;         // the JOIN is there, and with it the rank column f.rank
    // Every column the clauses read is in the hit index (kHitIndex), so a statement
    // driven by the full-text hits may read that instead of the rows.
    bool in_hit_index = true;
};

// The index of the columns that text searches read of each hit; its first column
// is the id, so a hit is found in it as in the table, in far fewer pages.
inline constexpr std::string_view kHitIndex = "samples_hits";
// The same columns without the name key: a third of its size, for the statements
// that need the names of a few hits only.
inline constexpr std::string_view kHitFilterIndex = "samples_hit_filters";
// Those with the values of the orders by date added, last play and creation, apart
// so that the other orders read the smaller index.
inline constexpr std::string_view kHitDateIndex = "samples_hit_dates";

// The full-text JOIN of `where_clause`, and the same JOIN with its rank from
// "hit_rank" (the same numbers, read faster) for statements that order by it.
// Both have the one placeholder of the match expression.
inline constexpr std::string_view kTextJoin =
    "JOIN (SELECT rowid AS rid, bm25(samples_fts) AS rank FROM samples_fts WHERE samples_fts "
    "MATCH ?) f ON f.rid = s.id";
inline constexpr std::string_view kRankedTextJoin =
    "JOIN (SELECT rowid AS rid, hit_rank(samples_fts, (SELECT sz FROM samples_fts_docsize WHERE "
    "id = samples_fts.rowid)) AS rank FROM samples_fts WHERE samples_fts MATCH ?) f ON f.rid = "
    "s.id";

// Which filter a facet leaves out so that it can count its own alternatives.
enum class OmittedFacet { none = 0, kind = 1, category = 2, bpm = 3, duration = 4, key = 5 };

// The most values each list of a filter may hold (tags, tags left out, categories,
// formats, sample rates, subdivisions, scale steps): each value is a clause or a
// bound value of every statement the filter shapes.
inline constexpr std::size_t kMaxFilterValues = 1'000;
// Refuses a filter with a longer list: "A filter can hold at most 1,000 values in each
// of its lists".
base::Result<void> check_filter_lists(const records::Filters& filters);

// `now` is the current Unix time (for the recent-added view).
WhereParts where_clause(const PreparedQuery& query, OmittedFacet omit, std::int64_t now);

// "?, ?, ?" for 3; "" for 0.
std::string placeholders(std::size_t n);

// "[3,1,2]": a list of ids as one bound text, read by json_each, for lists longer
// than the placeholders a statement may have.
std::string json_id_list(std::span<const std::int64_t> ids);

// Trimmed, lower-cased, every character that is not a letter or digit made "-", then
// "-" trimmed from both ends ("  Lo  Fi!! " gives "lo--fi"). May be empty.
std::string normalize_tag(std::string_view tag);
// Each normalised, empty and repeated results dropped; the first of each stays, in
// the order given. n log n in the length of the list.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

// Bit k set for each pitch class of the filter's scale, or of the key's major (or,
// for mode 1, natural minor) scale when it has none. C major and A minor give 2741.
std::uint16_t scale_mask(const records::KeyFilter& key);

}  // namespace vesk::db
