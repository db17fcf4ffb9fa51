// The list queries on a generated library of 100,000 rows give exactly the pages of
// the plain statements they replace (a count and a page over the whole sample rows,
// ordered with the program's name collation), and exactly the pages that those
// statements gave on the same file before its waveforms and rolls left the rows.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/filter_clauses.hpp"
#include "db/previous_shape.hpp"
#include "db/sample_queries.hpp"
#include "db/sample_rows.hpp"
#include "db/search_text.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

// The order clause as it was written with the collation.
std::string collated(std::string order) {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"s.name_key", "s.name COLLATE NATSORT"},
          {"s.dir_key", "s.dir COLLATE NATSORT"}}) {
        for (std::size_t at = 0; (at = order.find(from, at)) != std::string::npos; at += to.size())
            order.replace(at, from.size(), to);
    }
    return order;
}

// The count and the page of the plain statements; `select` is the sample select
// (columns and FROM) of the file's shape.
records::Page plain_page(Connection& reader, const std::string& select,
                         const records::QueryRequest& request) {
    const PreparedQuery q = prepare_query(request.filters);
    const WhereParts w = where_clause(q, OmittedFacet::none, unix_now());
    const auto mask = q.filters.key ? std::optional(scale_mask(*q.filters.key)) : std::nullopt;
    const std::string order =
        collated(order_by_clause(request.sort, request.desc, w.has_text, request.seed, mask));
    records::Page page;
    auto total =
        reader.query_row("SELECT COUNT(*) FROM samples s " + w.join_sql + " WHERE " + w.where_sql,
                         w.values, read_id_column);
    EXPECT_TRUE(total) << total.error().message;
    page.total = total.value_or(-1);
    page.offset = request.offset;
    const std::string sql = select + " " + w.join_sql + " WHERE " + w.where_sql + " ORDER BY "
                            + order + " LIMIT " + std::to_string(request.limit) + " OFFSET "
                            + std::to_string(request.offset);
    auto rows = reader.query(sql, w.values, read_sample_row);
    EXPECT_TRUE(rows) << rows.error().message;
    if (rows)
        page.rows = std::move(*rows);
    return page;
}

records::Page reference_page(Db& db, const records::QueryRequest& request) {
    auto reader = db.reader.lock();
    return plain_page(*reader, "SELECT " + std::string(sample_columns) + std::string(kSampleFrom),
                      request);
}

class GeneratedLibrary : public ::testing::Test {
  protected:
    // The build made the library once (src/db/tools/generated_library.cpp): written in
    // the previous shape and kept as a copy, then opened by the program, which moved
    // the waveforms and rolls out of the rows. Each test process opens copies of both.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        for (const char* name : {"library.db", "previous.db"})
            std::filesystem::copy_file(std::filesystem::path(VESK_GENERATED_LIBRARY) / name,
                                       *dir_ / name);
        previous_ = new Connection(*Connection::open(*dir_ / "previous.db"));
        ASSERT_TRUE(configure_connection(*previous_));
        db_ = testing::open_test_library(*dir_);
        ASSERT_TRUE(db_);
        ASSERT_EQ(testing::count(*db_, "SELECT count(*) FROM sample_rolls"), 33333);
    }
    static void TearDownTestSuite() {
        db_.reset();
        delete previous_;
        delete dir_;
    }
    static test::TempDir* dir_;
    static Connection* previous_;
    static std::shared_ptr<Db> db_;
};
test::TempDir* GeneratedLibrary::dir_ = nullptr;
Connection* GeneratedLibrary::previous_ = nullptr;
std::shared_ptr<Db> GeneratedLibrary::db_;

struct QueryCase {
    const char* what;
    records::QueryRequest request;
};

records::QueryRequest text_query(std::string text, std::string sort = "", bool desc = false) {
    records::QueryRequest r;
    r.filters.text = std::move(text);
    r.filters.songs_only = false;
    r.sort = std::move(sort);
    r.desc = desc;
    r.limit = 1000;
    return r;
}

// Every page of each query, and the first one past the end (for lists of more than 12
// pages, the first, a middle and the last pages), equal to the plain statements on this
// library and on its copy in the previous shape. The three sides of a page read
// through their own connections at the same time.
void expect_pages_as_before(Db& db, Connection& previous, const std::vector<QueryCase>& cases) {
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        records::QueryRequest r = c.request;
        std::int64_t total = 0;
        for (r.offset = 0;; r.offset += r.limit) {
            auto wanted =
                std::async(std::launch::async, [&db, r] { return reference_page(db, r); });
            auto earlier = std::async(std::launch::async, [&previous, r] {
                return plain_page(previous, testing::kPreviousSampleSelect, r);
            });
            auto page = query_sample_page(db, r);
            const records::Page want = wanted.get();
            const records::Page before = earlier.get();
            ASSERT_TRUE(page) << page.error().message;
            ASSERT_EQ(page->total, want.total) << "offset " << r.offset;
            ASSERT_TRUE(page->rows == want.rows) << "offset " << r.offset;
            EXPECT_EQ(page->offset, want.offset);
            ASSERT_EQ(page->total, before.total) << "offset " << r.offset;
            ASSERT_TRUE(page->rows == before.rows) << "offset " << r.offset;
            total = page->total;
            if (r.offset >= total)
                break;
            if (total <= 12 * r.limit)
                continue;
            if (r.offset == 0)
                r.offset = total / 2 - r.limit;
            else if (r.offset < total - 2 * r.limit)
                r.offset = total - 2 * r.limit;
        }
        if (!std::string_view(c.what).starts_with("no match")) {
            EXPECT_GT(total, 0);
        }
    }
}

// The table is cut in four so that each part stays well within a test's time under
// the sanitizers.
TEST_F(GeneratedLibrary, EveryPageOfEveryShortPrefixIsAsBefore) {
    const std::vector<QueryCase> cases = {
        {"prefix, rank order", text_query("dar")},
        {"one letter", text_query("d")},
        {"two letters", text_query("da")},
    };
    expect_pages_as_before(*db_, *previous_, cases);
}

TEST_F(GeneratedLibrary, EveryPageOfEveryRankedQueryIsAsBefore) {
    std::vector<QueryCase> cases = {
        {"word, rank order", text_query("kick")},
        {"two words", text_query("kick 12")},
        {"word with a minus word", text_query("dark -bass")},
        {"accented prefix", text_query("ecl")},
        {"no match", text_query("zzzz")},
        {"quoted words", text_query("\"dark pad\"")},
        {"number prefix, pages of 37", text_query("12")},
        {"word and a tempo word", text_query("kick bpm:100-140")},
        {"favourites among equal ranks, pages of 20", text_query("perc")},
    };
    cases[2].request.filters.source_id = 3;
    cases[6].request.limit = 37;
    cases[8].request.limit = 20;
    expect_pages_as_before(*db_, *previous_, cases);
}

TEST_F(GeneratedLibrary, EveryPageOfEverySortedQueryIsAsBefore) {
    std::vector<QueryCase> cases = {
        {"no text, by name", text_query("", "name")},
        {"word by name", text_query("snare", "name")},
        {"word by name, descending", text_query("clap", "name", true)},
        {"word by tempo", text_query("kick", "bpm")},
        {"word by key", text_query("chord", "key")},
        {"two words by duration, descending", text_query("pack 3", "duration", true)},
        {"word by date added", text_query("vox", "added")},
        {"word in random order", text_query("hat", "random")},
        {"word by last play", text_query("snare", "played")},
        {"word by creation, descending", text_query("hat", "created", true)},
        {"prefix by tempo, descending, pages of 100", text_query("sha", "bpm", true)},
    };
    cases[3].request.filters.bpm_min = 90;
    cases[3].request.filters.bpm_max = 130;
    cases[4].request.filters.kind = "loop";
    cases[5].request.filters.formats = {"aif"};
    cases[6].request.filters.favorites = true;
    cases[10].request.limit = 100;
    expect_pages_as_before(*db_, *previous_, cases);
}

// The orders led by tempo, key or length, read from the narrow hit index: rows
// without the value (some words have a third without a tempo or a key) at either end,
// pages that cut through runs of equal values, the filters the index holds and one it
// lacks.
TEST_F(GeneratedLibrary, EveryPageOfEveryOrderLedByOneValueIsAsBefore) {
    std::vector<QueryCase> cases = {
        {"prefix by tempo", text_query("dar", "bpm")},
        {"word by tempo, descending, pages of 7", text_query("kick", "bpm", true)},
        {"word by key, descending", text_query("clap", "key", true)},
        {"word by key, pages of 45", text_query("snare", "key")},
        {"word by length", text_query("clap", "duration")},
        {"one letter by length, descending, pages of 100", text_query("d", "duration", true)},
        {"word by tempo, favourites of one pack", text_query("pack", "bpm")},
        {"word by key, one-shots (none with a key) with a minus word",
         text_query("dark -pad", "key")},
        {"word by tempo with a category filter", text_query("perc", "bpm")},
        {"no match by key", text_query("zzzz", "key")},
    };
    cases[1].request.limit = 7;
    cases[3].request.limit = 45;
    cases[5].request.limit = 100;
    cases[6].request.filters.favorites = true;
    cases[6].request.filters.source_id = 4;
    cases[7].request.filters.kind = "oneshot";
    cases[8].request.filters.categories = {"Tonal"};
    expect_pages_as_before(*db_, *previous_, cases);
}

// The orders by date added, last play and creation, read from the narrow hit index:
// long runs of equal dates (and of equal plays within them) that pages cut through,
// rows never played or without a creation date at either end, the filters the index
// holds and one it lacks.
TEST_F(GeneratedLibrary, EveryPageOfEveryOrderByDateIsAsBefore) {
    std::vector<QueryCase> cases = {
        {"prefix by date added", text_query("dar", "added")},
        {"word by date added, descending, pages of 7", text_query("kick", "added", true)},
        {"word by date added, favourites, with a minus word", text_query("dark -pad", "added")},
        {"word by last play", text_query("clap", "played")},
        {"prefix by last play, descending, pages of 45", text_query("sn", "played", true)},
        {"word by last play with a category filter", text_query("perc", "played")},
        {"one letter by creation, pages of 100", text_query("d", "created")},
        {"word by creation, descending, one pack", text_query("pack", "created", true)},
        {"no match by last play", text_query("zzzz", "played")},
    };
    cases[1].request.limit = 7;
    cases[2].request.filters.favorites = true;
    cases[4].request.limit = 45;
    cases[5].request.filters.categories = {"Tonal"};
    cases[6].request.limit = 100;
    cases[7].request.filters.source_id = 4;
    expect_pages_as_before(*db_, *previous_, cases);
}

TEST_F(GeneratedLibrary, EveryPageOfEveryListAndFilteredQueryIsAsBefore) {
    std::vector<QueryCase> cases = {
        {"no text, default order", text_query("")},
        {"folder words by name", text_query("drums hits", "name")},
        {"word with a category filter", text_query("kick")},
        {"word, one-shots of one pack, pages of 50", text_query("pad")},
    };
    cases[0].request.filters.kind = "oneshot";
    cases[2].request.filters.categories = {"Drums", "Vocal"};
    cases[3].request.filters.kind = "oneshot";
    cases[3].request.filters.source_id = 2;
    cases[3].request.limit = 50;
    expect_pages_as_before(*db_, *previous_, cases);
}

TEST_F(GeneratedLibrary, MatchingIdsInRankOrderAreAsBefore) {
    for (const char* text : {"dar", "kick 12", "d"}) {
        SCOPED_TRACE(text);
        records::Filters f;
        f.text = text;
        f.songs_only = false;
        auto ids = matching_ids(*db_, f, SortOrder{});
        ASSERT_TRUE(ids) << ids.error().message;
        const WhereParts w = where_clause(prepare_query(f), OmittedFacet::none, unix_now());
        auto want =
            previous_->query("SELECT s.id FROM samples s " + w.join_sql + " WHERE " + w.where_sql
                                 + " ORDER BY " + collated(order_by_clause("", false, true, 0, {})),
                             w.values, read_id_column);
        ASSERT_TRUE(want) << want.error().message;
        EXPECT_FALSE(want->empty());
        EXPECT_TRUE(*ids == *want);
    }
}

// With text and a filter that an index of the samples could serve, the full-text hits
// still lead the join: led by that index, the match would run once for every row the
// index finds (seconds for a kind or a folder at this size).
TEST_F(GeneratedLibrary, TextLeadsTheJoinWhateverTheFilters) {
    const auto with = [](auto set) {
        records::Filters f;
        f.text = "chord";
        f.songs_only = false;
        set(f);
        return f;
    };
    const std::vector<std::pair<const char*, records::Filters>> cases = {
        {"a kind", with([](records::Filters& f) { f.kind = "loop"; })},
        {"a source", with([](records::Filters& f) { f.source_id = 3; })},
        {"a source and a kind", with([](records::Filters& f) {
             f.source_id = 2;
             f.kind = "oneshot";
         })},
        {"favourites", with([](records::Filters& f) { f.favorites = true; })},
        {"recently added", with([](records::Filters& f) { f.recent = "added"; })},
        {"recently played", with([](records::Filters& f) { f.recent = "played"; })},
    };
    auto reader = db_->reader.lock();
    for (const auto& [what, filters] : cases) {
        SCOPED_TRACE(what);
        const WhereParts w = where_clause(prepare_query(filters), OmittedFacet::none, unix_now());
        auto plan = reader->query(
            "EXPLAIN QUERY PLAN SELECT s.id FROM samples s " + w.join_sql + " WHERE " + w.where_sql,
            w.values, [](const Row& row) { return row.text(3); });
        ASSERT_TRUE(plan) << plan.error().message;
        // The first loop of the plan is the full-text table's; the samples are then
        // found by id.
        std::string loops;
        for (const std::string& step : *plan)
            if (step.starts_with("SCAN") || step.starts_with("SEARCH"))
                loops += step + "\n";
        EXPECT_TRUE(loops.starts_with("SCAN samples_fts VIRTUAL TABLE")) << loops;
        EXPECT_NE(loops.find("SEARCH s USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos)
            << loops;
    }
}

// The rank that text searches order by is bm25's own number, for every hit.
TEST_F(GeneratedLibrary, RanksAreTheFullTextRanks) {
    for (const char* text :
         {"d", "da", "dar", "kick", "kick 12", "pack 3", "ecl", "drums hits", "dark -bass", "v1"}) {
        SCOPED_TRACE(text);
        records::Filters f;
        f.text = text;
        const auto q = prepare_query(f);
        ASSERT_TRUE(q.match_expr);
        auto ranks = db_->reader.lock()->query(
            "SELECT bm25(samples_fts), hit_rank(samples_fts, (SELECT sz FROM samples_fts_docsize "
            "WHERE id = samples_fts.rowid)) FROM samples_fts WHERE samples_fts MATCH ?",
            {{sql_text(*q.match_expr)}},
            [](const Row& row) -> base::Result<std::pair<double, double>> {
                VESK_TRY_ASSIGN(const double bm25, row.real(0));
                VESK_TRY_ASSIGN(const double ours, row.real(1));
                return std::pair{bm25, ours};
            });
        ASSERT_TRUE(ranks) << ranks.error().message;
        EXPECT_FALSE(ranks->empty());
        std::size_t unequal = 0;
        for (const auto& [bm25, ours] : *ranks)
            unequal += std::bit_cast<std::uint64_t>(bm25) != std::bit_cast<std::uint64_t>(ours);
        EXPECT_EQ(unequal, 0u) << "of " << ranks->size();
    }
}

}  // namespace
}  // namespace vesk::db
