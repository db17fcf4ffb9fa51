/*
 * Checks the filter panel's counts and the library totals against a real test database filled
 * through SQL. The smaller tests insert a few hand-written rows and compare with counts worked out
 * by hand, covering bin edges, hidden sources, MIDI files, duplicate tags and tag ranking. The
 * last test generates thousands of rows and, for a list of filters, compares facet_counts with a
 * plain reference that runs one statement per facet. The reference shares where_clause, the bin
 * functions and parse_tag_list with the code under test, so it checks how rows are gathered and
 * tallied, while the hand-written cases pin the bins and expected numbers.
 */
#include "db/facets.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/search_text.hpp"
#include "db/tag_list.hpp"
#include "meta/word_tables.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::exec;

// Each test gets a fresh library with two sources, 1 visible and 2 hidden. Rows then come from
// add(), or from a script run with exec(), and counts are read back through facets().
class FacetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a
        // null db_.
        ASSERT_TRUE(db_);
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
             "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);");
    }

    // kind, category, bpm, duration, key_pc, key_mode, auto_tags, user_tags, status,
    // favorite, added_at, last_played, source
    void add(const std::string& values) {
        // The counter feeds id, path and name, so no two rows of a test share them. The caller's
        // text is spliced into the SQL as it stands: strings need their own quotes, and all 13
        // values must follow the order above.
        ++next_id_;
        const std::string id = std::to_string(next_id_);
        exec(*db_,
             "INSERT INTO samples (id, path, dir, name, ext, size, mtime, kind, category, bpm,"
             " duration, key_pc, key_mode, auto_tags, user_tags, status, favorite, added_at,"
             " last_played, source_id) VALUES ("
                 + id + ", '/p" + id + "', '', 'n" + id + "', 'wav', 1, 1, " + values + ")");
    }

    records::Facets facets(const records::Filters& filters = {}) {
        auto f = facet_counts(*db_, filters);
        // The message after << is evaluated only when the check fails, so error() is not called on
        // a good result. After a failure the caller gets an empty Facets and its own checks go on
        // without dereferencing an error.
        EXPECT_TRUE(f) << f.error().message;
        return f ? *f : records::Facets{};
    }

    // Declared before db_, so it is destroyed after it: the fixture lets go of the database before
    // the directory object goes.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
    int next_id_ = 0;
};

TEST(FacetBins, Edges) {
    // Bins are floor((bpm - 40) / 2.5). 39.9 gives -1 and so none, 42.5 gives exactly 1, 219.9
    // gives 71.96 and so 71, and 220 gives 72, one past the last bin.
    const std::pair<double, std::optional<std::size_t>> tempos[] = {
        {39.9, std::nullopt}, {40.0, 0}, {42.5, 1}, {219.9, 71}, {220.0, std::nullopt}};
    for (const auto& [bpm, bin] : tempos)
        EXPECT_EQ(bpm_bin(bpm), bin) << bpm;
    // Lengths are clamped where tempos are dropped: 0.01 s falls below zero and goes to bin 0, 300
    // s comes to about 53 and goes to 47. In between, 1 s gives 2.9957 / 7.7832 * 48 = 18.5, so
    // bin 18.
    const std::pair<double, std::size_t> lengths[] = {
        {0.01, 0}, {0.05, 0}, {1.0, 18}, {120.0, 47}, {300.0, 47}};
    for (const auto& [d, bin] : lengths)
        EXPECT_EQ(duration_bin(d), bin) << d;
}

TEST_F(FacetsTest, EmptyLibrary) {
    const records::Facets f = facets();
    // Counts are never negative, so a zero sum means that each of them is zero.
    EXPECT_EQ(f.total + f.loops + f.oneshots + f.midi, 0);
    EXPECT_TRUE(f.categories.empty());
    EXPECT_TRUE(f.tags.empty());
    // The histograms keep their full length when nothing is counted. The literal sizes also pin
    // kBpmBins, kDurationBins and kKeyBins.
    EXPECT_EQ(f.bpm_hist, std::vector<std::int64_t>(72, 0));
    EXPECT_EQ(f.dur_hist, std::vector<std::int64_t>(48, 0));
    EXPECT_EQ(f.keys, std::vector<std::int64_t>(24, 0));
    // SUM over no rows is NULL, which Row::integer refuses, so this succeeds only because the
    // statement wraps its sums in COALESCE.
    auto s = library_stats_counts(*db_, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(
        s->total + s->favorites + s->loops + s->oneshots + s->recently_added + s->played + s->midi,
        0);
}

TEST_F(FacetsTest, CountsEachFacetWithoutItsOwnFilter) {
    // Tempo 39.9 has no bin, the length goes to bin 0 and the key is 9 * 2 + 1 = 19. "dark" stands
    // in both tag lists to show that it counts once for this sample.
    add("1, 'Drums', 39.9, 0.01, 9, 1, ',dark,', ',dark,warm,', 1, 0, 1, NULL, 1");
    add("1, 'Bass', 40, 1.0, 9, 1, ',dark,', ',', 1, 0, 1, NULL, 1");
    // Key mode 2 is outside the two modes that the key facet accepts. Tempo 219.9 and length 300
    // land in the last bins, 71 and 47.
    add("0, 'Kick', 219.9, 300, 1, 2, ',', ',', 1, 0, 1, NULL, 1");
    // Length 0 has to be dropped by the duration > 0 condition, since duration_bin(0) would answer
    // bin 0 and make that count 2. The category is missing from the category table, so it does not
    // show up among the categories although the row counts in the total.
    add("0, 'Nonsense', 220, 0, NULL, NULL, ',', ',', 1, 0, 1, NULL, 1");
    add("2, 'Chords', 120, NULL, 0, 0, ',', ',', 1, 0, 1, NULL, 1");
    add("0, 'Kick', 100, 1.0, 0, 0, ',dark,', ',', 1, 0, 1, NULL, 2");  // hidden source

    records::Facets f = facets();
    EXPECT_EQ(f.total, 4);  // MIDI files are left out unless asked for
    EXPECT_EQ(f.loops, 2);
    EXPECT_EQ(f.oneshots, 2);
    EXPECT_EQ(f.midi, 1);  // the kind facet drops the default exclusion of MIDI files
    // The order is that of meta::category_table(), not of count or name.
    EXPECT_EQ(f.categories,
              (std::vector<records::NamedCount>{{"Kick", 1}, {"Bass", 1}, {"Drums", 1}}));
    EXPECT_EQ(f.bpm_hist[0], 1);
    EXPECT_EQ(f.bpm_hist[71], 1);
    EXPECT_EQ(f.dur_hist[0], 1);
    EXPECT_EQ(f.dur_hist[18], 1);
    EXPECT_EQ(f.dur_hist[47], 1);
    // Both loops have pitch class 9 and mode 1, and 9 * 2 + 1 = 19.
    EXPECT_EQ(f.keys[19], 2);
    EXPECT_EQ(f.keys[0], 0);              // the MIDI file is left out by the kind clause
    EXPECT_EQ(f.keys[2] + f.keys[3], 0);  // root-note keys are not counted
    // A tag in both lists of one sample counts once: two samples are dark.
    EXPECT_EQ(f.tags, (std::vector<records::NamedCount>{{"dark", 2}, {"warm", 1}}));

    // Two filters at once show which one each facet leaves out. The total needs both and finds the
    // Bass loop; the category counts drop only the category filter, so the Drums loop comes back,
    // but not the Kick one-shot.
    records::Filters loops;
    loops.kind = "loop";
    loops.categories = {"Bass"};
    f = facets(loops);
    EXPECT_EQ(f.total, 1);
    EXPECT_EQ(f.loops, 1);     // the kind facet ignores the kind clause entirely,
    EXPECT_EQ(f.oneshots, 0);  // but the categories filter still holds
    EXPECT_EQ(f.midi, 0);
    EXPECT_EQ(f.categories, (std::vector<records::NamedCount>{{"Bass", 1}, {"Drums", 1}}));

    // The only visible Chords row is a MIDI file, so it appears in the kind facet even though no
    // kind was asked for.
    records::Filters chords;
    chords.categories = {"Chords"};
    f = facets(chords);
    EXPECT_EQ(f.midi, 1);
    EXPECT_EQ(f.loops + f.oneshots, 0);
}

TEST_F(FacetsTest, SixteenMostFrequentTagsThenByteOrder) {
    std::string tags = ",";
    // Seventeen tags with one use each, one more than kTopTags. The tie is broken by bytes, where
    // the capital "C" sorts before the small letters, so "C" comes first and "q" is the one cut
    // off.
    for (const char* t :
         {"b", "C", "a", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q"})
        tags += std::string(t) + ",";
    add("0, NULL, NULL, 1.0, NULL, NULL, '" + tags + "', ',', 1, 0, 1, NULL, 1");
    const records::Facets f = facets();
    ASSERT_EQ(f.tags.size(), 16u);
    EXPECT_EQ(f.tags.front().first, "C");
    EXPECT_EQ(f.tags.back().first, "p");
}

TEST_F(FacetsTest, LibraryStats) {
    std::int64_t now = 0;
    records::LibraryStats s;
    // library_stats_counts reads the clock itself. If the second changes after `now` was taken,
    // the row dated exactly 604800 seconds back falls just outside the window and the recent count
    // drops from 1 to 0. An attempt is therefore accepted once the clock still shows the same
    // second afterwards.
    for (int attempt = 0; attempt < 5; ++attempt) {  // the week's edge needs one clock second
        // Clears the previous attempt's rows, which would otherwise be counted again.
        exec(*db_, "DELETE FROM samples");
        now = unix_now();
        const std::string week = std::to_string(now - 604800);
        add("2, NULL, NULL, 60, NULL, NULL, ',', ',', 1, 1, 1, 5, 1");  // favourite MIDI file
        // Sits on the inclusive edge of the recent window (added_at >= now - 604800), and at 29.9
        // s just under the 30 s that songs need.
        add("1, NULL, NULL, 29.9, NULL, NULL, ',', ',', 1, 1, " + week + ", NULL, 1");
        add("0, NULL, NULL, 31, NULL, NULL, ',', ',', 2, 0, 1, 9, 1");       // failed
        add("0, NULL, NULL, NULL, NULL, NULL, ',', ',', 0, 0, 1, NULL, 1");  // not analysed
        add("1, NULL, NULL, 45, NULL, NULL, ',', ',', 1, 1, 1, 3, 1");
        add("1, NULL, NULL, 45, NULL, NULL, ',', ',', 1, 1, 1, 3, 2");  // hidden
        auto r = library_stats_counts(*db_, false);
        ASSERT_TRUE(r);
        s = *r;
        if (unix_now() == now)
            break;
    }
    // total, favorites, loops, oneshots, recentlyAdded, played, midi
    const auto row = [](const records::LibraryStats& x) {
        return std::vector<std::int64_t>{x.total,          x.favorites, x.loops, x.oneshots,
                                         x.recently_added, x.played,    x.midi};
    };
    // MIDI counts only in the last number, so its favourite and played marks are left out. The
    // four other visible rows give 2 favourites, 2 loops, 2 one-shots, 1 recent and 2 played (the
    // failed one and the 45 s loop).
    EXPECT_EQ(row(s), (std::vector<std::int64_t>{4, 2, 2, 2, 1, 2, 1}));
    auto songs = library_stats_counts(*db_, true);
    ASSERT_TRUE(songs);
    // Only the visible 45 s loop remains: the others are MIDI, too short, failed, or have a NULL
    // duration, which fails the >= 30 comparison. It was added at time 1, so the recent count is 0
    // whatever the clock says.
    EXPECT_EQ(row(*songs), (std::vector<std::int64_t>{1, 1, 1, 0, 0, 1, 0}));
}

// The counts as one statement per facet gives them, each with every filter but its own.
records::Facets facets_one_statement_each(Db& db, const records::Filters& filters) {
    // The filters are prepared once, and `rows` then builds a WHERE clause for each facet by
    // naming the filter to omit. The select and the trailing condition are the facet's own.
    const PreparedQuery q = prepare_query(filters);
    const std::int64_t now = unix_now();
    // Held until this function returns. facet_counts locks the same reader, so a caller must let
    // this function finish before calling it.
    auto r = db.reader.lock();
    auto rows = [&](OmittedFacet omit, const std::string& select, const std::string& after) {
        const WhereParts w = where_clause(q, omit, now);
        auto got =
            r->query(select + " FROM samples s " + w.join_sql + " WHERE " + w.where_sql + after,
                     w.values, [](const Row& row) -> base::Result<std::vector<SqlValue>> {
                         // Values are copied out because a Row is valid only until the statement
                         // steps again.
                         std::vector<SqlValue> v;
                         for (int i = 0; i < row.column_count(); ++i) {
                             // Checking the column's class first is what lets the typed reads
                             // below be dereferenced directly.
                             if (row.is_null(i))
                                 v.emplace_back(SqlNull{});
                             else if (row.type(i) == ColumnType::text)
                                 v.emplace_back(*row.text(i));
                             else if (row.type(i) == ColumnType::integer)
                                 v.emplace_back(*row.integer(i));
                             else
                                 v.emplace_back(*row.real(i));
                         }
                         return v;
                     });
        EXPECT_TRUE(got) << got.error().message;
        return got.value_or(std::vector<std::vector<SqlValue>>{});
    };
    auto num = [](const SqlValue& v) {
        // A numeric column may come back as an integer or a real, and both are accepted here as
        // Row::real accepts them.
        return std::holds_alternative<double>(v) ? std::get<double>(v)
                                                 : static_cast<double>(std::get<std::int64_t>(v));
    };
    records::Facets f;
    f.bpm_hist.assign(kBpmBins, 0);
    f.dur_hist.assign(kDurationBins, 0);
    f.keys.assign(kKeyBins, 0);
    // COUNT(*) without GROUP BY answers one row even when nothing matches, so the "no match"
    // filter still has a first row to read.
    f.total = std::get<std::int64_t>(rows(OmittedFacet::none, "SELECT COUNT(*)", "")[0][0]);
    for (const auto& row :
         rows(OmittedFacet::kind, "SELECT s.kind, COUNT(*)", " GROUP BY s.kind")) {
        // The conditional picks which field is assigned. As in facet_counts, a kind other than 1
        // or 2 goes to the one-shots, and a kind without rows keeps its initial count.
        const auto kind = std::get<std::int64_t>(row[0]);
        (kind == 1 ? f.loops : kind == 2 ? f.midi : f.oneshots) = std::get<std::int64_t>(row[1]);
    }
    std::map<std::string, std::int64_t> cats;
    for (const auto& row : rows(OmittedFacet::category, "SELECT s.category, COUNT(*)",
                                " AND s.category IS NOT NULL GROUP BY s.category"))
        cats[std::get<std::string>(row[0])] = std::get<std::int64_t>(row[1]);
    // Walking the table rather than the map gives the table's order and drops names it does not
    // know.
    for (const meta::Category& c : meta::category_table())
        if (auto it = cats.find(std::string(c.name)); it != cats.end())
            f.categories.emplace_back(it->first, it->second);
    for (const auto& row : rows(OmittedFacet::bpm, "SELECT s.bpm", " AND s.bpm IS NOT NULL"))
        if (const auto bin = bpm_bin(num(row[0])))
            ++f.bpm_hist[*bin];
    for (const auto& row : rows(OmittedFacet::duration, "SELECT s.duration", " AND s.duration > 0"))
        ++f.dur_hist[duration_bin(num(row[0]))];
    for (const auto& row : rows(OmittedFacet::key, "SELECT s.key_pc * 2 + s.key_mode, COUNT(*)",
                                " AND s.key_mode IN (0, 1) GROUP BY 1")) {
        const auto k = std::get<std::int64_t>(row[0]);
        // The mode is already limited to 0 and 1 by the statement, so this guards against a pitch
        // class outside 0 to 11.
        if (k >= 0 && k < static_cast<std::int64_t>(kKeyBins))
            f.keys[static_cast<std::size_t>(k)] = std::get<std::int64_t>(row[1]);
    }
    std::map<std::string, std::int64_t> tags;
    for (const auto& row : rows(OmittedFacet::none, "SELECT s.auto_tags, s.user_tags", "")) {
        std::vector<std::string> t = parse_tag_list(std::get<std::string>(row[0]));
        for (std::string& u : parse_tag_list(std::get<std::string>(row[1])))
            t.push_back(std::move(u));
        // std::unique removes only neighbouring duplicates, so the joined list must be sorted
        // first.
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        for (const std::string& one : t)
            ++tags[one];
    }
    std::vector<records::NamedCount> ranked(tags.begin(), tags.end());
    // The map yields names in byte order and a stable sort keeps that order among equal counts.
    // This gives the same ranking as the two-key comparison in facet_counts, which starts from an
    // unordered map.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > kTopTags)
        ranked.resize(kTopTags);
    f.tags = std::move(ranked);
    return f;
}

// Generated rows with every facet's values, NULLs among them, MIDI files, a hidden
// source, tags in both lists and names for the text filter.
constexpr const char* kVariedRows = R"(
    BEGIN;
    UPDATE sources SET hidden = 0 WHERE id = 2;
    INSERT INTO sources (id, path, name, added_at, hidden) VALUES (3, '/h', 'H', 1, 1);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at, kind,
        category, bpm, duration, key_pc, key_mode, auto_tags, user_tags, favorite, channels)
    SELECT i, 1 + i % 3, '/lib/' || i, CASE i % 3 WHEN 0 THEN 'Drums' ELSE 'Synth' END,
        CASE i % 5 WHEN 0 THEN 'kick ' WHEN 1 THEN 'dark pad ' WHEN 2 THEN 'snare '
            WHEN 3 THEN 'darker bass ' ELSE 'loop ' END || i,
        CASE i % 4 WHEN 0 THEN 'aif' ELSE 'wav' END, 1, 1, 1, (i / 2) % 3,
        CASE i % 7 WHEN 0 THEN NULL WHEN 1 THEN 'Kick' WHEN 2 THEN 'Bass' WHEN 3 THEN 'Drums'
            WHEN 4 THEN 'Chords' WHEN 5 THEN 'Nonsense' ELSE 'Pad' END,
        CASE WHEN i % 6 = 0 THEN NULL ELSE 30 + (i * 7) % 210 + (i % 4) / 4.0 END,
        CASE WHEN i % 11 = 0 THEN NULL ELSE (i % 13) * (i % 13) * 0.7 END,
        CASE WHEN i % 9 = 0 THEN NULL ELSE i % 12 END, CASE WHEN i % 9 = 0 THEN NULL ELSE i % 3 END,
        ',' || CASE i % 4 WHEN 0 THEN 'dark,' WHEN 1 THEN 'dark,warm,' WHEN 2 THEN 'lofi,' ELSE '' END
            || CASE WHEN i % 19 = 0 THEN 't' || (i % 23) || ',' ELSE '' END,
        ',' || CASE WHEN i % 10 = 0 THEN 'dark,mine,' ELSE '' END, i % 5 = 0, 1 + i % 2
    FROM n;
    INSERT INTO samples_fts (rowid, text) SELECT id, name || ' ' || dir FROM samples;
    COMMIT;)";

// One pass over the rows gives the counts that one statement per facet gave, for
// each filter alone and in combination.
TEST_F(FacetsTest, OnePassCountsAsOneStatementPerFacet) {
    // The script shows source 2 again and adds source 3 as the hidden one, so a third of the 3000
    // rows (i % 3 = 2) must stay out of every count. It also fills samples_fts itself, which the
    // text cases search.
    exec(*db_, kVariedRows);
    auto with = [](auto&& set) {
        records::Filters f;
        set(f);
        return f;
    };
    // The cases steer facet_counts down its different paths. Without a category, tempo, length or
    // key filter those facets are counted in the shared pass, while setting one moves that facet
    // to a statement of its own. The text cases add a JOIN, whose bound value facet_counts has to
    // move behind those of the first column.
    const std::vector<std::pair<const char*, records::Filters>> cases = {
        {"no filter", {}},
        {"songs only", with([](auto& f) { f.songs_only = true; })},
        {"word", with([](auto& f) { f.text = "kick"; })},
        {"prefix with a minus word", with([](auto& f) { f.text = "dar -bass"; })},
        {"no match", with([](auto& f) { f.text = "zzzz"; })},
        {"loops", with([](auto& f) { f.kind = "loop"; })},
        {"MIDI", with([](auto& f) { f.kind = "midi"; })},
        {"categories", with([](auto& f) {
             f.categories = {"Kick", "Pad"};
         })},
        {"tempo, half and double", with([](auto& f) {
             f.bpm_min = 90;
             f.bpm_max = 120;
             f.half_double = true;
         })},
        {"length", with([](auto& f) {
             f.dur_min = 1.0;
             f.dur_max = 40.0;
         })},
        {"key", with([](auto& f) {
             // The key is optional, so it must be created before its fields can be set.
             f.key.emplace();
             f.key->pc = 9;
             f.key->mode = 1;
         })},
        {"tags and favourites", with([](auto& f) {
             f.tags = {"dark"};
             f.exclude_tags = {"warm"};
             f.favorites = true;
         })},
        {"everything at once", with([](auto& f) {
             // Category, tempo, length and key are all filtered here, so all four separate
             // statements run, each keeping the other three filters and the text.
             f.text = "dark";
             f.kind = "oneshot";
             f.categories = {"Bass", "Drums"};
             f.bpm_min = 60;
             f.dur_max = 50.0;
             f.key.emplace();
             f.key->pc = 2;
             f.formats = {"wav"};
             f.channels = 2;
         })},
    };
    for (const auto& [what, filters] : cases) {
        // Adds the case's name to any failure below, since the EXPECT checks carry on through the
        // remaining cases.
        SCOPED_TRACE(what);
        const records::Facets want = facets_one_statement_each(*db_, filters);
        const records::Facets got = facets(filters);
        EXPECT_EQ(got.total, want.total);
        EXPECT_EQ(got.loops, want.loops);
        EXPECT_EQ(got.oneshots, want.oneshots);
        EXPECT_EQ(got.midi, want.midi);
        EXPECT_EQ(got.categories, want.categories);
        EXPECT_EQ(got.bpm_hist, want.bpm_hist);
        EXPECT_EQ(got.dur_hist, want.dur_hist);
        EXPECT_EQ(got.keys, want.keys);
        EXPECT_EQ(got.tags, want.tags);
    }
    // The cases count something in every facet.
    const records::Facets all = facets();
    // The product is above zero only when all four counts are, which keeps the comparisons above
    // from passing on empty facets alone.
    EXPECT_GT(all.total * all.loops * all.oneshots * all.midi, 0)
        << all.total << " " << all.loops << " " << all.oneshots << " " << all.midi;
    EXPECT_GE(all.categories.size(), 4u);
    // The script can make 27 different tags: dark, warm, lofi, mine and t0 to t22. A full list
    // here means that the cut to kTopTags and the order of ties can matter in the comparison.
    EXPECT_EQ(all.tags.size(), kTopTags);
}

}  // namespace
}  // namespace vesk::db
