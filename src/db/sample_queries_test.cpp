/*
 * Runs the sample list queries against a small real database and checks the rows, order and totals
 * that come back. The fixture fills a test library with seven samples, one of them in a hidden
 * source, and its helpers turn a sort, a direction and a text into the list of ids on the page.
 * Expected orders are written as ids and rest on the exact values inserted in the set-up, so
 * changing a row there can shift many of them. The last test needs no database and compares the
 * generated ORDER BY text instead.
 */
#include "db/sample_queries.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

// Builds an SQL blob literal of 61 four-byte groups in which only group 30 + pc is non-zero: pc 0
// fills group 30 and pc 1 fills group 31. Rows with different pc values thus differ only in where
// that group stands.
std::string chroma_blob(int pc) {
    std::string hex;
    for (int i = 0; i < 61; ++i)
        hex += (i == 30 + pc) ? "0000803F" : "00000000";
    return "X'" + hex + "'";
}

class SampleQueriesTest : public ::testing::Test {
  protected:
    // The rows are chosen to separate the sort rules: 3 and 4 share an added_at, 3 and 6 have no
    // tempo, and row 7 matches "kick" but sits in the hidden source. The text index is filled last
    // because it selects from the samples already inserted.
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        testing::exec(*db_,
            "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
            "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);"
            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, bpm, key_pc,"
            " key_mode, added_at, last_played, play_count, created, duration, favorite) VALUES"
            " (1, 1, '/lib/1', 'A', 'kick 10', 'wav', 1, 1, 120, 9, 1, 100, 50, 3, 10, 1.0, 0),"
            " (2, 1, '/lib/2', 'A', 'kick 2', 'wav', 1, 1, 90, 0, 0, 300, NULL, 0, NULL, 2.0, 1),"
            " (3, 1, '/lib/3', 'B', 'Kick 1', 'wav', 1, 1, NULL, 4, 2, 200, 80, 1, 30, NULL, 0),"
            " (4, 1, '/lib/4', '', 'snare', 'wav', 1, 1, 140, NULL, NULL, 200, NULL, 5, 20, 0.5, 0),"
            " (5, 1, '/lib/5', 'A', 'clap 3', 'wav', 1, 1, 100, 8, 1, 50, 70, 2, 5, 3.0, 0),"
            " (6, 1, '/lib/6', 'B', 'hat', 'wav', 1, 1, NULL, 7, 0, 400, NULL, 1, NULL, 1.5, 0),"
            " (7, 2, '/t/7', '', 'kick take', 'wav', 1, 1, 100, 0, 0, 500, 90, 9, 1, 1.0, 1);"
            "INSERT INTO sample_features VALUES (4, " + chroma_blob(0) + ");"
            "INSERT INTO sample_features VALUES (6, " + chroma_blob(1) + ");"
            "INSERT INTO samples_fts (rowid, text) SELECT id, name || ' ' || dir FROM samples;");
    }

    // EXPECT is used rather than ASSERT because googletest's fatal checks can't stand in a
    // function that returns a value. A failed query is reported and gives an empty list.
    std::vector<std::int64_t> page_ids(records::QueryRequest request) {
        auto page = query_sample_page(*db_, request);
        EXPECT_TRUE(page) << page.error().message;
        std::vector<std::int64_t> ids;
        if (page)
            for (const auto& s : page->rows)
                ids.push_back(s.id);
        return ids;
    }

    std::vector<std::int64_t> sorted(const std::string& sort, bool desc,
                                     const std::string& text = "") {
        records::QueryRequest r;
        r.sort = sort;
        r.desc = desc;
        r.filters.text = text;
        return page_ids(r);
    }

    // Declared before db_, so on destruction the fixture lets go of the database first and of the
    // directory object last.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
};

using Ids = std::vector<std::int64_t>;

TEST_F(SampleQueriesTest, EverySortOrder) {
    struct Case {
        const char* sort;
        bool desc;
        Ids ids;
    };
    // Never-played rows 4, 6 and 2 have 5, 1 and 0 plays and keep that order in both directions of
    // "played". Rows 3 and 4 share added_at 200 and swap with the direction, because the id
    // tiebreak turns too. Keyless row 4 comes first, not last, in the descending key order.
    const Case cases[] = {
        {"", false, {4, 5, 2, 1, 6, 3}},         // folder, then name
        {"nonsense", true, {4, 5, 2, 1, 6, 3}},  // desc ignored
        {"name", false, {5, 6, 3, 2, 1, 4}},
        {"name", true, {4, 1, 2, 3, 6, 5}},
        {"bpm", false, {2, 5, 1, 4, 6, 3}},
        {"bpm", true, {4, 1, 5, 2, 6, 3}},   // no tempo stays last
        {"key", false, {5, 1, 2, 6, 3, 4}},  // 1A, 8A, 8B, 9B, root notes, keyless
        {"key", true, {4, 3, 6, 2, 1, 5}},
        {"added", false, {5, 1, 3, 4, 2, 6}},
        {"added", true, {6, 2, 4, 3, 1, 5}},
        {"played", false, {3, 5, 1, 4, 6, 2}},  // most recent first, never played last
        {"played", true, {1, 5, 3, 4, 6, 2}},
        {"created", false, {5, 1, 4, 3, 6, 2}},
        {"created", true, {3, 4, 1, 5, 6, 2}},
        {"duration", false, {4, 1, 6, 2, 5, 3}},
        {"duration", true, {5, 2, 6, 1, 4, 3}},
        {"fit", false, {4, 5, 2, 1, 6, 3}},  // no key filter: no mask, default order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sort) + (c.desc ? " desc" : ""));
        EXPECT_EQ(sorted(c.sort, c.desc), c.ids);
    }
}

// A text that every row matches gives every order's page as the list does (rows
// without a tempo, a key or a length among them).
TEST_F(SampleQueriesTest, TextSearchesKeepEveryOrder) {
    // Only the indexed text gets the extra word, so the values the samples are sorted by stay as
    // they were.
    testing::exec(*db_, "UPDATE samples_fts SET text = text || ' every'");
    for (const char* sort : {"name", "bpm", "key", "added", "played", "created", "duration"})
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(std::string(sort) + (desc ? " desc" : ""));
            const Ids listed = sorted(sort, desc);
            // Without the size check, two empty pages would pass as equal.
            EXPECT_EQ(listed.size(), 6u);
            EXPECT_EQ(sorted(sort, desc, "every"), listed);
        }
}

TEST_F(SampleQueriesTest, FitSortWithAKeyFilter) {
    records::QueryRequest r;
    r.sort = "fit";
    r.desc = true;         // ignored
    records::KeyFilter k;  // C major, compatible keys, unpitched included
    // Row 5, G#m, is the one visible row the filter drops. Row 4 comes before row 6 although
    // "snare" sorts after "hat", so the score decides between them and not the name.
    r.filters.key = k;
    // Rows 1 (Am), 2 (C), 3 (root E), 4 (keyless), 6 (G) pass; fit on C first, then on C#,
    // then rows without features by name.
    EXPECT_EQ(page_ids(r), (Ids{4, 6, 3, 2, 1}));
}

TEST_F(SampleQueriesTest, TextSearchRanksThenFavouritesThenName) {
    // Equal ranks: the favourite first, then by name; the hidden take never shows.
    EXPECT_EQ(sorted("", false, "kick"), (Ids{2, 3, 1}));
    // The indexed text is the name followed by the folder, so -B drops row 3, whose text is "Kick
    // 1 B".
    EXPECT_EQ(sorted("", false, "kick -B"), (Ids{2, 1}));
    // A named sort replaces rank and favourite. "ki" matches as a prefix, and descending names run
    // kick 10, kick 2, Kick 1.
    EXPECT_EQ(sorted("name", true, "ki"), (Ids{1, 2, 3}));
    EXPECT_EQ(sorted("", false, "\"\" OR (*"), (Ids{}));  // quoted terms: no FTS syntax error
    // Of the three "kick" rows, row 1 has tempo 120 and row 3 has none, which leaves row 2.
    EXPECT_EQ(sorted("", false, "kick bpm:90"), (Ids{2}));

    // Hits equal in rank, favourite and name come in id order, page after page.
    testing::exec(*db_,
                  "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, "
                  "added_at) SELECT column1, 1, '/lib/t' || column1, 'T', 'tie', 'wav', 1, 1, 1 "
                  "FROM (VALUES (30), (10), (20), (50), (40));"
                  "INSERT INTO samples_fts (rowid, text) SELECT id, 'tie' FROM samples WHERE "
                  "name = 'tie';");
    records::QueryRequest r;
    r.filters.text = "tie";
    r.limit = 2;
    Ids pages;
    // Offsets 0, 2 and 4 give pages of two, two and one rows, and the total stays 5 on each.
    // Without a unique last sort term, equal rows could repeat or go missing between pages.
    for (r.offset = 0; r.offset < 6; r.offset += 2) {
        auto page = query_sample_page(*db_, r);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->total, 5);
        for (const auto& sample : page->rows)
            pages.push_back(sample.id);
    }
    EXPECT_EQ(pages, (Ids{10, 20, 30, 40, 50}));
    // Equal names keep id order in both directions of the name order.
    EXPECT_EQ(sorted("name", false, "tie"), (Ids{10, 20, 30, 40, 50}));
    // Only the name turns with the direction here; the id tiebreak stays ascending, unlike in the
    // "added" order.
    EXPECT_EQ(sorted("name", true, "tie"), (Ids{10, 20, 30, 40, 50}));
}

TEST_F(SampleQueriesTest, RandomOrderFollowsTheSeed) {
    records::QueryRequest r;
    r.sort = "random";
    // 2^40 is a multiple of 2^31, so the low 31 bits of this seed are just 12345, the number the
    // comparison below adds.
    r.seed = (std::int64_t{1} << 40) + 12345;  // only the low 31 bits count
    const Ids first = page_ids(r);
    EXPECT_EQ(page_ids(r), first);
    Ids expected{1, 2, 3, 4, 5, 6};
    // Recomputes the SQL expression in C++: id 1 gives 2654448106, id 2 gives 5308883867 %
    // 4294967291 = 1013916576, so row 2 comes before row 1.
    std::sort(expected.begin(), expected.end(), [](std::int64_t a, std::int64_t b) {
        return (a * 2654435761 + 12345) % 4294967291 < (b * 2654435761 + 12345) % 4294967291;
    });
    EXPECT_EQ(first, expected);
}

TEST_F(SampleQueriesTest, PageCountsAndClamps) {
    records::QueryRequest r;
    r.sort = "name";
    // A limit of 0 is raised to one row, while the total still counts all six visible samples.
    r.limit = 0;
    auto page = query_sample_page(*db_, r);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 6);
    EXPECT_EQ(page->rows.size(), 1u);

    r.limit = 2;
    r.offset = 4;
    page = query_sample_page(*db_, r);
    EXPECT_EQ(page->total, 6);
    EXPECT_EQ(page->offset, 4);
    ASSERT_EQ(page->rows.size(), 2u);
    // The name order is 5, 6, 3, 2, 1, 4, so offset 4 starts at row 1.
    EXPECT_EQ(page->rows[0].id, 1);
    EXPECT_EQ(page->rows[0].pack, "A");

    r.offset = -5;
    r.limit = 5000;
    page = query_sample_page(*db_, r);
    EXPECT_EQ(page->offset, 0);
    EXPECT_EQ(page->rows.size(), 6u);

    // Adds ids 100 to 1199, which is 1100 rows, to the six visible ones. The total becomes 1106,
    // yet the 5000 rows asked for are cut to 1000.
    testing::exec(
        *db_,
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) "
        "SELECT i, 1, '/lib/x' || i, 'Z', 'x', 'wav', 1, 1, 1 FROM n");
    page = query_sample_page(*db_, r);
    EXPECT_EQ(page->total, 1106);
    EXPECT_EQ(page->rows.size(), 1000u);
}

TEST_F(SampleQueriesTest, MatchingIds) {
    records::Filters f;
    f.text = "kick";
    // No order is asked for, so none is relied on: the ids are sorted before the comparison.
    auto unsorted = matching_ids(*db_, f, std::nullopt);
    ASSERT_TRUE(unsorted);
    Ids got = *unsorted;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Ids{1, 2, 3}));
    auto by_bpm = matching_ids(*db_, f, SortOrder{"bpm", true, 0});
    ASSERT_TRUE(by_bpm);
    // The tempos are 120, 90 and none, so the row without one stays last even in descending order.
    EXPECT_EQ(*by_bpm, (Ids{1, 2, 3}));
}

TEST(OrderBy, Texts) {
    EXPECT_EQ(order_by_clause("fit", true, false, 0, 2741),
              "scale_fit((SELECT features FROM sample_features WHERE sample_id = s.id), 2741) "
              "DESC NULLS LAST, s.name_key");
    // With no mask there is nothing to score against, and in a text search "fit" falls back to
    // rank, favourite and name.
    EXPECT_EQ(order_by_clause("fit", false, true, 0, std::nullopt),
              "f.rank, s.favorite DESC, s.name_key");
    EXPECT_EQ(order_by_clause("played", false, false, 0, std::nullopt),
              "s.last_played DESC NULLS LAST, s.play_count DESC");
    // The low 31 bits of -1 are all set, which gives 2147483647. The descending flag leaves no
    // trace in the text.
    EXPECT_EQ(order_by_clause("random", true, false, -1, std::nullopt),
              "((s.id * 2654435761 + 2147483647) % 4294967291)");
    EXPECT_EQ(order_by_clause("added", true, false, 0, std::nullopt), "s.added_at DESC, s.id DESC");
    // For the fixture's keys the expression gives G#m 0, Am 14, C 15 and G 17. Adding 12 before
    // the second % 12 is needed because SQLite's remainder takes the sign of the dividend. Major
    // and minor keys end at 23, so root notes from 100 and keyless rows at 1000 sort after them.
    EXPECT_EQ(order_by_clause("key", false, false, 0, std::nullopt),
              "CASE WHEN s.key_mode IN (0, 1) THEN ((7 + ((((CASE s.key_mode WHEN 1 THEN s.key_pc "
              "ELSE s.key_pc - 3 END) - 9) % 12 + 12) % 12) * 7 % 12) % 12) * 2 + (1 - "
              "s.key_mode) WHEN s.key_mode = 2 THEN 100 + s.key_pc ELSE 1000 END ASC, s.name_key");
}

}  // namespace
}  // namespace vesk::db
