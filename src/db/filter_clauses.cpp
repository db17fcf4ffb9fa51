/*
 * Turns a prepared library query into the pieces of a SQL statement: an optional full-text join, a
 * WHERE text and the values bound to both. where_clause visits the filters in a fixed order and
 * adds each clause together with its values, because SQLite numbers plain ? placeholders from left
 * to right; a clause moved without its values would shift the rest. Key filters bind nothing, as
 * their text holds computed integers. Nothing is kept between calls.
 */
#include "db/filter_clauses.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "db/large_values.hpp"
#include "db/stored_codes.hpp"
#include "db/unicode_text.hpp"
#include "keys/scales.hpp"

namespace vesk::db {

namespace {

constexpr int kMajorSteps[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kMinorSteps[7] = {0, 2, 3, 5, 7, 8, 10};
// Seven days: 7 * 86,400 seconds.
constexpr std::int64_t kRecentSeconds = 604800;

// The notes come in scale order from the root and wrap at 12, so pitch class 9 in minor gives 9,
// 11, 0, 2, 4, 5, 7.
std::vector<int> seven_notes(int pc, bool minor) {
    std::vector<int> notes;
    for (int step : minor ? kMinorSteps : kMajorSteps)
        notes.push_back((pc + step) % 12);
    return notes;
}

// An empty scale counts as none, so key_clause and scale_mask then fall back to the seven notes of
// the major or minor key.
bool has_scale(const records::KeyFilter& key) {
    return key.scale && !key.scale->empty();
}

// An empty list gives empty text and so "IN ()" in key_clause, which SQLite accepts and no row
// matches.
template <class List>
std::string join_numbers(const List& numbers) {
    std::string out;
    for (const auto& n : numbers) {
        if (!out.empty())
            out += ", ";
        out += std::to_string(static_cast<int>(n));
    }
    return out;
}

// Counts code points, not bytes, because SQLite's substr on text counts characters. The loop ends
// only because next_code_point moves pos forward.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0, pos = 0;
    while (pos < s.size()) {
        text::next_code_point(s, pos);
        ++n;
    }
    return n;
}

// A key is coded as pitch class * 2, plus 1 for minor, so A minor is 9 * 2 + 1 = 19. Only mode 1
// means minor here; other modes are handled as major.
std::string key_clause(const records::KeyFilter& key) {
    const int pc = key.pc % 12;
    const bool minor = key.mode == 1;

    std::vector<int> codes;
    if (key.compatible && has_scale(key)) {
        for (const keys::Key& k : keys::scale_filter_keys(key.pc, *key.scale))
            codes.push_back(k.pc * 2 + (k.mode == keys::kMinor ? 1 : 0));
    } else if (key.compatible) {
        const Key self{minor ? keys::kMinor : keys::kMajor, static_cast<std::uint8_t>(pc)};
        for (const Key& k : compatible_keys(self))
            codes.push_back(k.pc * 2 + (k.mode == keys::kMinor ? 1 : 0));
    } else {
        codes.push_back(pc * 2 + (minor ? 1 : 0));
    }

    // Rows with key_mode 2 are matched by their root alone: the filter's own pitch class, or with
    // root_in_scale any note of its scale.
    std::vector<int> roots;
    if (!key.root_in_scale) {
        roots.push_back(pc);
    } else if (has_scale(key)) {
        for (std::uint8_t p : keys::scale_pitch_classes(key.pc, *key.scale))
            roots.push_back(p);
    } else {
        roots = seven_notes(pc, minor);
    }

    // The test of key_mode has to stay beside the code: a row with pitch class 4 and mode 2 would
    // compute 10, the code of pitch class 5 in major.
    std::string out = "((s.key_mode IN (0, 1) AND s.key_pc * 2 + s.key_mode IN ("
                      + join_numbers(codes) + ")) OR (s.key_mode = 2 AND s.key_pc IN ("
                      + join_numbers(roots) + "))";
    if (key.include_unpitched)
        out += " OR s.key_pc IS NULL";
    else if (key.by_notes)
        out += " OR (s.key_pc IS NULL AND scale_fit(" + std::string(kFeaturesOfRow) + ", "
               + std::to_string(scale_mask(key)) + ") >= 0.2)";
    out += ")";
    return out;
}

void add_texts(std::vector<SqlValue>& values, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        values.emplace_back(t);
}

// Adds the other spellings of a format and leaves unlisted names as they are, case included.
// Repeats stay, so aif with aiff gives six entries; placeholders must be counted on the result,
// not on the filter's list.
std::vector<std::string> expand_formats(const std::vector<std::string>& formats) {
    std::vector<std::string> out;
    for (const std::string& f : formats) {
        if (f == "aif" || f == "aiff") {
            out.insert(out.end(), {"aif", "aiff", "aifc"});
        } else if (f == "wav") {
            out.insert(out.end(), {"wav", "wave"});
        } else if (f == "ogg") {
            out.insert(out.end(), {"ogg", "oga"});
        } else {
            out.push_back(f);
        }
    }
    return out;
}

}  // namespace

std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i == 0 ? "?" : ", ?";
    return out;
}

std::string json_id_list(std::span<const std::int64_t> ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}

// Since commas, % and _ all turn into "-", a result can stand between the commas of a LIKE pattern
// without acting as separator or wildcard.
std::string normalize_tag(std::string_view tag) {
    const std::string lower = text::to_lower(text::trim_white(tag));
    std::string mapped;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const char32_t c = text::next_code_point(lower, pos);
        if (text::is_alphanumeric(c))
            text::append_utf8(mapped, c);
        else
            mapped += '-';
    }
    const std::size_t first = mapped.find_first_not_of('-');
    // A tag that is empty or all dashes ends here; substr from npos would throw.
    if (first == std::string::npos)
        return "";
    const std::size_t last = mapped.find_last_not_of('-');
    return mapped.substr(first, last - first + 1);
}

// The repeats are found among the places sorted by their tag (each tag's places in
// their order), so a long list costs n log n comparisons, not one for every pair.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> cleaned;
    cleaned.reserve(tags.size());
    for (const std::string& tag : tags)
        cleaned.push_back(normalize_tag(tag));
    std::vector<std::size_t> order(cleaned.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only places are sorted, and stability puts the earliest first among equal tags: b, a, c, a,
    // b sorts to places 1, 3, 0, 4, 2, of which 1, 0 and 2 are marked as first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cleaned[a] < cleaned[b]; });
    std::vector<bool> first(cleaned.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string& tag = cleaned[order[k]];
        first[order[k]] = !tag.empty() && (k == 0 || cleaned[order[k - 1]] != tag);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        if (first[i])
            out.push_back(std::move(cleaned[i]));
    }
    return out;
}

std::uint16_t scale_mask(const records::KeyFilter& key) {
    unsigned mask = 0;
    if (has_scale(key)) {
        for (std::uint8_t p : keys::scale_pitch_classes(key.pc, *key.scale))
            mask |= 1u << (p % 12);
    } else {
        for (int p : seven_notes(key.pc % 12, key.mode == 1))
            mask |= 1u << p;
    }
    return static_cast<std::uint16_t>(mask);
}

// Only the longest list is compared; exactly 1,000 values pass. The message spells the limit out,
// so it has to change along with kMaxFilterValues.
base::Result<void> check_filter_lists(const records::Filters& f) {
    const std::size_t longest =
        std::max({f.tags.size(), f.exclude_tags.size(), f.categories.size(), f.formats.size(),
                  f.sample_rates.size(), f.subdivisions.size(),
                  f.key && f.key->scale ? f.key->scale->size() : std::size_t{0}});
    if (longest > kMaxFilterValues)
        return base::fail("A filter can hold at most 1,000 values in each of its lists");
    return {};
}

// in_hit_index starts true and is cleared where a clause reads a column outside that index; a new
// clause on such a column has to clear it too.
WhereParts where_clause(const PreparedQuery& query, OmittedFacet omit, std::int64_t now) {
    const records::Filters& f = query.filters;
    WhereParts w;
    std::vector<std::string> clauses;
    clauses.emplace_back("s.source_id NOT IN (SELECT id FROM sources WHERE hidden = 1)");

    // These conditions stay when the kind or duration facet is left out, and they contradict kind
    // midi, so that pair matches no row.
    if (f.songs_only)
        clauses.emplace_back("s.kind != 2 AND s.duration >= 30.0 AND s.status != 2");

    if (query.match_expr) {
        w.join_sql = kTextJoin;
        w.values.emplace_back(*query.match_expr);
        w.has_text = true;
    }
    if (query.exclude_expr) {
        clauses.emplace_back(
            "s.id NOT IN (SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?)");
        w.values.emplace_back(*query.exclude_expr);
    }

    // With text the full-text hits must lead the join: led by an index of these
    // columns, the planner would run the full-text match once for every row it
    // finds there (seconds at 100,000 rows). The unary plus keeps the index out.
    const std::string col = w.has_text ? "+s." : "s.";
    if (omit != OmittedFacet::kind) {
        // The comparison is exact: "Loop" or an unset kind falls to the last branch, which takes
        // everything but kind 2.
        if (f.kind == "oneshot")
            clauses.emplace_back(col + "kind = 0");
        else if (f.kind == "loop")
            clauses.emplace_back(col + "kind = 1");
        else if (f.kind == "midi")
            clauses.emplace_back(col + "kind = 2");
        else
            clauses.emplace_back("s.kind != 2");
    }

    if (omit != OmittedFacet::category && !f.categories.empty()) {
        w.in_hit_index = false;
        clauses.push_back("s.category IN (" + placeholders(f.categories.size()) + ")");
        add_texts(w.values, f.categories);
    }

    if (!f.subdivisions.empty()) {
        w.in_hit_index = false;
        // A stored text that is not JSON has no subdivision (and fails nothing).
        clauses.push_back(
            "CASE WHEN json_valid(s.rhythm) THEN json_extract(s.rhythm, '$.subdivision') END IN ("
            + placeholders(f.subdivisions.size()) + ")");
        // Bound as integers, because json_extract returns a JSON whole number as an integer, which
        // a bound text would not equal here.
        for (std::uint8_t sub : f.subdivisions)
            w.values.emplace_back(static_cast<std::int64_t>(sub));
    }

    // One bound is enough; half_double alone adds nothing. From 90 with half_double the ranges are
    // 90 to 10000, 45 to 5000 and 180 to 20000.
    if (omit != OmittedFacet::bpm && (f.bpm_min || f.bpm_max)) {
        const double lo = f.bpm_min.value_or(0.0);
        const double hi = f.bpm_max.value_or(10000.0);
        std::vector<std::pair<double, double>> ranges{{lo, hi}};
        if (f.half_double) {
            ranges.emplace_back(lo * 0.5, hi * 0.5);
            ranges.emplace_back(lo * 2, hi * 2);
        }
        std::string pieces;
        for (const auto& [a, b] : ranges) {
            if (!pieces.empty())
                pieces += " OR ";
            pieces += "s.bpm BETWEEN ? AND ?";
            w.values.emplace_back(a);
            w.values.emplace_back(b);
        }
        clauses.push_back("(s.bpm IS NOT NULL AND (" + pieces + "))");
    }

    if (omit != OmittedFacet::key && f.key)
        clauses.push_back(key_clause(*f.key));

    if (omit != OmittedFacet::duration) {
        if (f.dur_min) {
            clauses.emplace_back("s.duration >= ?");
            w.values.emplace_back(*f.dur_min);
        }
        if (f.dur_max) {
            clauses.emplace_back("s.duration <= ?");
            w.values.emplace_back(*f.dur_max);
        }
    }

    if (f.created_from || f.created_to || !f.sample_rates.empty() || !f.tags.empty()
        || !f.exclude_tags.empty() || f.recent == "added" || f.recent == "played")
        w.in_hit_index = false;
    // The lower bound is inclusive and the upper exclusive, so adjoining spans share no row. A row
    // without a creation time fails either comparison.
    if (f.created_from) {
        clauses.emplace_back("s.created >= ?");
        w.values.emplace_back(*f.created_from);
    }
    if (f.created_to) {
        clauses.emplace_back("s.created < ?");
        w.values.emplace_back(*f.created_to);
    }

    if (!f.formats.empty()) {
        const auto exts = expand_formats(f.formats);
        clauses.push_back("s.ext IN (" + placeholders(exts.size()) + ")");
        add_texts(w.values, exts);
    }

    if (f.channels == 1)
        clauses.emplace_back("s.channels = 1");
    else if (f.channels == 2)
        clauses.emplace_back("s.channels >= 2");

    if (!f.sample_rates.empty()) {
        clauses.push_back("s.sample_rate IN (" + placeholders(f.sample_rates.size()) + ")");
        for (std::int64_t rate : f.sample_rates)
            w.values.emplace_back(rate);
    }

    // Each tag gets its own clause, so a row must carry all of them. The commas in the pattern
    // make it match whole tags: "drum" does not find ",drums,".
    for (const std::string& tag : f.tags) {
        clauses.emplace_back("(s.auto_tags LIKE ? OR s.user_tags LIKE ?)");
        const std::string pattern = "%," + normalize_tag(tag) + ",%";
        w.values.emplace_back(pattern);
        w.values.emplace_back(pattern);
    }
    for (const std::string& tag : f.exclude_tags) {
        clauses.emplace_back("NOT (s.auto_tags LIKE ? OR s.user_tags LIKE ?)");
        const std::string pattern = "%," + normalize_tag(tag) + ",%";
        w.values.emplace_back(pattern);
        w.values.emplace_back(pattern);
    }

    if (f.favorites)
        clauses.emplace_back(col + "favorite = 1");

    if (f.collection_id) {
        clauses.emplace_back(
            "s.id IN (SELECT sample_id FROM collection_items WHERE collection_id = ?)");
        w.values.emplace_back(*f.collection_id);
    }

    if (f.source_id) {
        clauses.emplace_back(col + "source_id = ?");
        w.values.emplace_back(*f.source_id);
        // A folder counts only together with a source. For "Drums" the first 6 characters must be
        // "Drums/", so "Drumsets" stays out; unlike LIKE, this takes % and _ in folder names
        // literally.
        if (f.dir && !f.dir->empty()) {
            w.in_hit_index = false;
            clauses.emplace_back("(s.dir = ? OR substr(s.dir, 1, ?) = ?)");
            w.values.emplace_back(*f.dir);
            w.values.emplace_back(static_cast<std::int64_t>(char_count(*f.dir) + 1));
            w.values.emplace_back(*f.dir + "/");
        }
    }

    if (f.recent == "added") {
        clauses.emplace_back(col + "added_at >= ?");
        w.values.emplace_back(now - kRecentSeconds);
    } else if (f.recent == "played") {
        clauses.emplace_back(col + "last_played IS NOT NULL");
    }

    // AND binds tighter than OR, so each clause with an OR brings its own parentheses.
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i > 0)
            w.where_sql += " AND ";
        w.where_sql += clauses[i];
    }
    return w;
}

}  // namespace vesk::db
