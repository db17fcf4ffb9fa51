#include "db/facets.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/search_text.hpp"
#include "db/tag_list.hpp"
#include "meta/word_tables.hpp"

namespace vesk::db {

namespace {

std::string facet_sql(std::string_view before, const WhereParts& w, std::string_view after) {
    std::string sql(before);
    sql += w.join_sql;
    sql += " WHERE ";
    sql += w.where_sql;
    sql += after;
    return sql;
}

template <class T>
using Pairs = std::vector<std::pair<T, std::int64_t>>;

}  // namespace

std::optional<std::size_t> bpm_bin(double bpm) {
    const double b = std::floor((bpm - 40.0) / 2.5);
    if (!(b >= 0.0 && b <= static_cast<double>(kBpmBins - 1)))
        return std::nullopt;
    return static_cast<std::size_t>(b);
}

std::size_t duration_bin(double seconds) {
    const double x = std::floor((std::log(seconds) + 2.995732273553991) / 7.783224016336037
                                * static_cast<double>(kDurationBins));
    if (!(x > 0.0))
        return 0;
    if (x > static_cast<double>(kDurationBins - 1))
        return kDurationBins - 1;
    return static_cast<std::size_t>(x);
}

namespace {

// The columns of one pass over the rows (see facet_counts); the facets' own conditions
// are SQLite's expressions, so that they hold exactly where the per-facet statements
// held.
constexpr std::string_view kPassColumns =
    "s.kind, s.category, s.bpm IS NOT NULL, s.bpm, s.duration > 0, s.duration, "
    "s.key_mode IN (0, 1), s.key_pc * 2 + s.key_mode, s.auto_tags, s.user_tags";
enum PassColumn {
    kInAll = 0,  // the row meets every filter
    kKind,
    kCategory,
    kHasBpm,
    kBpm,
    kHasDuration,
    kDuration,
    kHasKey,
    kKey,
    kAutoTags,
    kUserTags
};

// True when the expression's value is true, as WHERE reads it (NULL is false).
bool holds(const Row& row, int index) {
    switch (row.type(index)) {
        case ColumnType::integer:
        case ColumnType::real: {
            const auto v = row.real(index);
            return v && *v != 0.0;
        }
        default:
            return false;
    }
}

// The tallies of the facets that one pass over the rows answers.
struct Tally {
    std::int64_t total = 0;
    std::map<std::int64_t, std::int64_t> kinds;  // in kind order, as GROUP BY gives them
    std::unordered_map<std::string, std::int64_t> categories;
    std::unordered_map<std::string, std::int64_t> tags;
};

}  // namespace

// The facets are counted in one pass over the rows that meet every filter but the
// kind's, which (in SQL) also says whether the row meets the kind filter as well: the
// kind counts take every row of the pass, the other counts only those that meet every
// filter. A facet whose own filter is set (so its counts leave that filter out) reads
// its rows with a statement of its own.
base::Result<records::Facets> facet_counts(Db& db, const records::Filters& filters) {
    VESK_TRY(check_search_text(filters.text));
    const PreparedQuery query = prepare_query(filters);
    const std::int64_t now = unix_now();
    auto parts = [&](OmittedFacet omit) {
        return where_clause(query, omit, now);
    };
    const WhereParts all = parts(OmittedFacet::none);
    const WhereParts kinds = parts(OmittedFacet::kind);
    const WhereParts cats = parts(OmittedFacet::category);
    const WhereParts tempo = parts(OmittedFacet::bpm);
    const WhereParts length = parts(OmittedFacet::duration);
    const WhereParts key = parts(OmittedFacet::key);
    auto same_rows = [&](const WhereParts& w) {
        return w.join_sql == all.join_sql && w.where_sql == all.where_sql && w.values == all.values;
    };
    const bool cats_in_pass = same_rows(cats);
    const bool tempo_in_pass = same_rows(tempo);
    const bool length_in_pass = same_rows(length);
    const bool key_in_pass = same_rows(key);

    const auto read_pair_text =
        [](const Row& row) -> base::Result<std::pair<std::string, std::int64_t>> {
        VESK_TRY_ASSIGN(std::string name, row.text(0));
        VESK_TRY_ASSIGN(const std::int64_t n, row.integer(1));
        return std::pair<std::string, std::int64_t>(std::move(name), n);
    };
    const auto read_pair_int =
        [](const Row& row) -> base::Result<std::pair<std::int64_t, std::int64_t>> {
        VESK_TRY_ASSIGN(const std::int64_t k, row.integer(0));
        VESK_TRY_ASSIGN(const std::int64_t n, row.integer(1));
        return std::pair<std::int64_t, std::int64_t>(k, n);
    };
    const auto read_real = [](const Row& row) {
        return row.real(0);
    };

    records::Facets f;
    f.bpm_hist.assign(kBpmBins, 0);
    f.dur_hist.assign(kDurationBins, 0);
    f.keys.assign(kKeyBins, 0);
    Tally tally;

    auto r = db.reader.lock();
    // One snapshot for every statement, so that the counts agree with each other.
    VESK_TRY_ASSIGN(Transaction snapshot, Transaction::begin(*r));
    auto counted = [&]() -> base::Result<void> {
        // The pass: "meets every filter" is the first column, whose placeholders come
        // before the JOIN's in the text; the JOIN's one (with text) comes first among
        // the values.
        const std::size_t join_values = all.has_text ? 1 : 0;
        std::vector<SqlValue> values(all.values.begin() + join_values, all.values.end());
        values.insert(values.end(), kinds.values.begin(), kinds.values.end());
        VESK_TRY_ASSIGN(Statement pass, r->prepare("SELECT (" + all.where_sql + "), "
                                                   + std::string(kPassColumns) + " FROM samples s "
                                                   + kinds.join_sql + " WHERE " + kinds.where_sql));
        VESK_TRY(pass.bind(values));
        for (;;) {
            VESK_TRY_ASSIGN(const bool more, pass.step());
            if (!more)
                break;
            const Row row = pass.row();
            VESK_TRY_ASSIGN(const std::int64_t kind, row.integer(kKind));
            ++tally.kinds[kind];
            if (!holds(row, kInAll))
                continue;
            ++tally.total;
            if (cats_in_pass && !row.is_null(kCategory)) {
                VESK_TRY_ASSIGN(std::string name, row.text(kCategory));
                ++tally.categories[std::move(name)];
            }
            if (tempo_in_pass && holds(row, kHasBpm)) {
                VESK_TRY_ASSIGN(const double bpm, row.real(kBpm));
                if (const auto bin = bpm_bin(bpm))
                    ++f.bpm_hist[*bin];
            }
            if (length_in_pass && holds(row, kHasDuration)) {
                VESK_TRY_ASSIGN(const double d, row.real(kDuration));
                ++f.dur_hist[duration_bin(d)];
            }
            if (key_in_pass && holds(row, kHasKey)) {
                VESK_TRY_ASSIGN(const std::int64_t k, row.integer(kKey));
                if (k >= 0 && k < static_cast<std::int64_t>(kKeyBins))
                    ++f.keys[static_cast<std::size_t>(k)];
            }
            // Each distinct tag counts once per sample, as the sample's own tag list
            // shows it, so a count never exceeds what the tag filter lists.
            VESK_TRY_ASSIGN(const std::string a, row.text(kAutoTags));
            VESK_TRY_ASSIGN(const std::string u, row.text(kUserTags));
            std::vector<std::string> tags = parse_tag_list(a);
            for (std::string& t : parse_tag_list(u))
                tags.push_back(std::move(t));
            std::sort(tags.begin(), tags.end());
            tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
            for (std::string& t : tags)
                ++tally.tags[std::move(t)];
        }
        pass.reset();

        // The facets whose own filter is set.
        if (!cats_in_pass) {
            VESK_TRY_ASSIGN(const auto category_rows,
                            r->query(facet_sql("SELECT s.category, COUNT(*) FROM samples s ", cats,
                                               " AND s.category IS NOT NULL GROUP BY s.category"),
                                     cats.values, read_pair_text));
            for (const auto& [name, n] : category_rows)
                tally.categories[name] = n;
        }
        if (!tempo_in_pass) {
            VESK_TRY_ASSIGN(const auto tempos, r->query(facet_sql("SELECT s.bpm FROM samples s ",
                                                                  tempo, " AND s.bpm IS NOT NULL"),
                                                        tempo.values, read_real));
            for (const double bpm : tempos)
                if (const auto bin = bpm_bin(bpm))
                    ++f.bpm_hist[*bin];
        }
        if (!length_in_pass) {
            VESK_TRY_ASSIGN(const auto lengths,
                            r->query(facet_sql("SELECT s.duration FROM samples s ", length,
                                               " AND s.duration > 0"),
                                     length.values, read_real));
            for (const double d : lengths)
                ++f.dur_hist[duration_bin(d)];
        }
        if (!key_in_pass) {
            VESK_TRY_ASSIGN(
                const auto key_rows,
                r->query(facet_sql("SELECT s.key_pc * 2 + s.key_mode, COUNT(*) FROM samples s ",
                                   key, " AND s.key_mode IN (0, 1) GROUP BY 1"),
                         key.values, read_pair_int));
            for (const auto& [k, n] : key_rows)
                if (k >= 0 && k < static_cast<std::int64_t>(kKeyBins))
                    f.keys[static_cast<std::size_t>(k)] = n;
        }
        return {};
    }();
    if (counted)
        (void)snapshot.commit();
    else
        snapshot.rollback();
    r.unlock();
    VESK_TRY(std::move(counted));

    f.total = tally.total;
    for (const auto& [kind, n] : tally.kinds) {
        if (kind == 1)
            f.loops = n;
        else if (kind == 2)
            f.midi = n;
        else
            f.oneshots = n;
    }
    for (const meta::Category& category : meta::category_table()) {
        const auto it = tally.categories.find(std::string(category.name));
        if (it != tally.categories.end())
            f.categories.emplace_back(it->first, it->second);
    }
    Pairs<std::string> ranked(tally.tags.begin(), tally.tags.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (ranked.size() > kTopTags)
        ranked.resize(kTopTags);
    f.tags = std::move(ranked);
    return f;
}

base::Result<records::LibraryStats> library_stats_counts(Db& db, bool songs_only) {
    // Counted per source, kind and favorite in the order of samples_stats, then summed
    // over the groups of visible sources: each row is looked at once, by the index alone.
    std::string sql =
        "SELECT COALESCE(SUM(CASE WHEN kind != 2 THEN n END), 0), COALESCE(SUM(CASE WHEN "
        "favorite AND kind != 2 THEN n END), 0), COALESCE(SUM(CASE WHEN kind = 1 THEN n END), 0), "
        "COALESCE(SUM(CASE WHEN kind = 0 THEN n END), 0), COALESCE(SUM(CASE WHEN kind != 2 THEN "
        "recent END), 0), COALESCE(SUM(CASE WHEN kind != 2 THEN played END), 0), "
        "COALESCE(SUM(CASE WHEN kind = 2 THEN n END), 0) FROM (SELECT s.source_id, s.kind, "
        "s.favorite, COUNT(*) AS n, SUM(s.added_at >= ?1) AS recent, COUNT(s.last_played) AS "
        "played FROM samples s WHERE ";
    sql += songs_only ? "s.kind != 2 AND s.duration >= 30.0 AND s.status != 2" : "1";
    sql +=
        " GROUP BY s.source_id, s.kind, s.favorite) WHERE source_id NOT IN (SELECT id FROM "
        "sources WHERE hidden = 1)";
    const std::vector<SqlValue> values{sql_int(unix_now() - 604800)};
    auto r = db.reader.lock();
    return r->query_row(sql, values, [](const Row& row) -> base::Result<records::LibraryStats> {
        records::LibraryStats s;
        VESK_TRY_ASSIGN(s.total, row.integer(0));
        VESK_TRY_ASSIGN(s.favorites, row.integer(1));
        VESK_TRY_ASSIGN(s.loops, row.integer(2));
        VESK_TRY_ASSIGN(s.oneshots, row.integer(3));
        VESK_TRY_ASSIGN(s.recently_added, row.integer(4));
        VESK_TRY_ASSIGN(s.played, row.integer(5));
        VESK_TRY_ASSIGN(s.midi, row.integer(6));
        return s;
    });
}

}  // namespace vesk::db
