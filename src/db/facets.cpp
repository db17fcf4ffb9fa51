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

base::Result<records::Facets> facet_counts(Db& db, const records::Filters& filters) {
    const PreparedQuery query = prepare_query(filters);
    const std::int64_t now = unix_now();
    auto parts = [&](OmittedFacet omit) {
        return where_clause(query, omit, now);
    };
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

    auto r = db.reader.lock();

    const WhereParts all = parts(OmittedFacet::none);
    VESK_TRY_ASSIGN(f.total,
                    r->query_row(facet_sql("SELECT COUNT(*) FROM samples s ", all, ""), all.values,
                                 [](const Row& row) { return row.integer(0); }));

    const WhereParts kinds = parts(OmittedFacet::kind);
    VESK_TRY_ASSIGN(
        const auto kind_rows,
        r->query(facet_sql("SELECT s.kind, COUNT(*) FROM samples s ", kinds, " GROUP BY s.kind"),
                 kinds.values, read_pair_int));
    for (const auto& [kind, n] : kind_rows) {
        if (kind == 1)
            f.loops = n;
        else if (kind == 2)
            f.midi = n;
        else
            f.oneshots = n;
    }

    const WhereParts cats = parts(OmittedFacet::category);
    VESK_TRY_ASSIGN(const auto category_rows,
                    r->query(facet_sql("SELECT s.category, COUNT(*) FROM samples s ", cats,
                                       " AND s.category IS NOT NULL GROUP BY s.category"),
                             cats.values, read_pair_text));
    const std::unordered_map<std::string, std::int64_t> by_name(category_rows.begin(),
                                                                category_rows.end());
    for (const meta::Category& category : meta::category_table()) {
        const auto it = by_name.find(std::string(category.name));
        if (it != by_name.end())
            f.categories.emplace_back(it->first, it->second);
    }

    const WhereParts tempo = parts(OmittedFacet::bpm);
    VESK_TRY_ASSIGN(const auto tempos, r->query(facet_sql("SELECT s.bpm FROM samples s ", tempo,
                                                          " AND s.bpm IS NOT NULL"),
                                                tempo.values, read_real));
    for (const double bpm : tempos)
        if (const auto bin = bpm_bin(bpm))
            ++f.bpm_hist[*bin];

    const WhereParts length = parts(OmittedFacet::duration);
    VESK_TRY_ASSIGN(const auto lengths, r->query(facet_sql("SELECT s.duration FROM samples s ",
                                                           length, " AND s.duration > 0"),
                                                 length.values, read_real));
    for (const double d : lengths)
        ++f.dur_hist[duration_bin(d)];

    const WhereParts key = parts(OmittedFacet::key);
    VESK_TRY_ASSIGN(const auto key_rows,
                    r->query(facet_sql("SELECT s.key_pc * 2 + s.key_mode, COUNT(*) FROM samples s ",
                                       key, " AND s.key_mode IN (0, 1) GROUP BY 1"),
                             key.values, read_pair_int));
    for (const auto& [k, n] : key_rows)
        if (k >= 0 && k < static_cast<std::int64_t>(kKeyBins))
            f.keys[static_cast<std::size_t>(k)] = n;

    // Each distinct tag counts once per sample, as the sample's own tag list shows it,
    // so a count never exceeds what the tag filter lists.
    VESK_TRY_ASSIGN(
        const auto tag_rows,
        r->query(facet_sql("SELECT s.auto_tags, s.user_tags FROM samples s ", all, ""), all.values,
                 [](const Row& row) -> base::Result<std::vector<std::string>> {
                     VESK_TRY_ASSIGN(const std::string a, row.text(0));
                     VESK_TRY_ASSIGN(const std::string u, row.text(1));
                     std::vector<std::string> tags = parse_tag_list(a);
                     for (std::string& t : parse_tag_list(u))
                         tags.push_back(std::move(t));
                     std::sort(tags.begin(), tags.end());
                     tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
                     return tags;
                 }));
    r.unlock();
    std::unordered_map<std::string, std::int64_t> tag_counts;
    for (const auto& tags : tag_rows)
        for (const std::string& tag : tags)
            ++tag_counts[tag];
    Pairs<std::string> ranked(tag_counts.begin(), tag_counts.end());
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
