/*
 * Sends the read-only library commands through the dispatcher against a small prepared library and
 * checks their answers. Where a database function gives the same data, its record is turned into
 * JSON and compared with the command's answer, so the tests pin the passing on of values rather
 * than the queries themselves. The refusals of long searches and wrong arguments are compared word
 * for word. Tests that add rows, drop a table or set an indexer change the fixture's own database
 * or state.
 */
#include "commands/library_queries.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/facets.hpp"
#include "db/sample_rows.hpp"
#include "indexer/indexer_shared.hpp"
#include "records/json_text.hpp"
#include "test_support/library_state.hpp"

namespace vesk::commands {
namespace {

using testing::row_ids;
using Ids = std::vector<std::int64_t>;

// The prepared library has six visible samples, ids 1 to 6, and sample 7 in a hidden source.
// Sample 2 is the one favorite and the text "kick" finds three samples; the expected ids and
// totals below rest on this.
class LibraryQueriesTest : public testing::CommandFixture {};

TEST_F(LibraryQueriesTest, QuerySamplesPagesWithinBounds) {
    struct Case {
        const char* request;
        std::int64_t offset;
        std::size_t rows;
    };
    // A limit below 1 is raised to 1 and a negative offset to 0, and the answer reports the offset
    // used. An offset past the end is kept as sent: 100 gives no rows, yet the total stays 6.
    const Case cases[] = {
        {R"({})", 0, 6},
        {R"({"limit": 0})", 0, 1},
        {R"({"limit": -4})", 0, 1},
        {R"({"offset": -10, "limit": 2})", 0, 2},
        {R"({"offset": 4})", 4, 2},
        {R"({"offset": 100})", 100, 0},
        // Extra keys are ignored, null optional fields read as absent.
        {R"({"limit": 3, "bogus": 1, "filters": {"kind": null}})", 0, 3},
    };
    for (const Case& c : cases) {
        const auto page = ok("query_samples", std::string(R"({"request": )") + c.request + "}");
        EXPECT_EQ(page.at("total"), 6) << c.request;
        EXPECT_EQ(page.at("offset"), c.offset) << c.request;
        EXPECT_EQ(page.at("rows").size(), c.rows) << c.request;
    }
    // The rows are the sample records, in the requested order.
    const auto page =
        ok("query_samples", R"({"request": {"sort": "bpm", "desc": true, "limit": 2}})");
    EXPECT_EQ(row_ids(page.at("rows")), (Ids{4, 1}));
    // The result wraps an optional: the first test is for a failed read, the second for an unknown
    // id. Both must hold before `**first` is used.
    auto first = db::sample_by_id(*db_, 4);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(page.at("rows").at(0), nlohmann::json::parse(records::to_json_text(**first)));
    // Filters reach the query.
    const auto favs = ok("query_samples", R"({"request": {"filters": {"favorites": true}}})");
    EXPECT_EQ(favs.at("total"), 1);
    EXPECT_EQ(row_ids(favs.at("rows")), (Ids{2}));
}

TEST_F(LibraryQueriesTest, QuerySamplesReadsAtMostAThousandRows) {
    // The recursion yields 100 to 1199, which is 1,100 rows, and with the six prepared ones the
    // total is 1,106. Starting at 100 keeps the new ids clear of the existing ones.
    db::testing::exec(
        *db_,
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 1199)"
        " INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
        " SELECT i, 1, '/lib/x' || i, 'X', 'x' || i, 'wav', 1, 1, 1 FROM n;");
    // The limit cuts the rows to 1,000 but leaves the total alone, so a caller can tell that more
    // pages follow.
    const auto page = ok("query_samples", R"({"request": {"limit": 5000}})");
    EXPECT_EQ(page.at("total"), 1106);
    EXPECT_EQ(page.at("rows").size(), 1000u);
}

TEST_F(LibraryQueriesTest, QueryIdsFollowsTheSortOrNone) {
    // Without a sort no order is promised, so the ids are sorted before comparing. `desc` and
    // `seed` are sent to show that they do no harm on their own.
    Ids unordered = ok("query_ids", R"({"filters": {}, "desc": true, "seed": 3})").get<Ids>();
    std::sort(unordered.begin(), unordered.end());
    EXPECT_EQ(unordered, (Ids{1, 2, 3, 4, 5, 6}));

    // With a sort, the same order as the page query for the same values.
    for (const char* order : {R"("sort": "name")", R"("sort": "bpm", "desc": true)",
                              R"("sort": "random", "seed": 11)", R"("sort": "")"}) {
        const auto ids =
            ok("query_ids", std::string(R"({"filters": {"text": "kick"}, )") + order + "}");
        const auto page =
            ok("query_samples",
               std::string(R"({"request": {"filters": {"text": "kick"}, )") + order + "}}");
        EXPECT_EQ(ids.get<Ids>(), row_ids(page.at("rows"))) << order;
        // Makes sure the comparison above was not between two empty lists.
        EXPECT_EQ(ids.size(), 3u) << order;
    }
    const char* random = R"({"filters": {}, "sort": "random", "seed": 42})";
    // The random order depends on the seed alone, so asking twice must give the same list.
    EXPECT_EQ(ok("query_ids", random), ok("query_ids", random));
    EXPECT_EQ(ok("query_ids", R"({"filters": {"favorites": true}, "sort": null})"),
              nlohmann::json({2}));
}

TEST_F(LibraryQueriesTest, SamplesById) {
    // The hidden takes source is found too, with the same record the database reads.
    auto take = db::sample_by_id(*db_, 7);
    // Stops here on a failed read or a missing row, since `**take` below needs both layers filled.
    ASSERT_TRUE(take && *take);
    const testing::Answer one = run("get_sample", R"({"id": 7})");
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.payload, records::to_json_text(**take));
    EXPECT_EQ(run("get_sample", R"({"id": 999})").payload, "null");

    // The repeated 5 keeps its first place and the unknown 999 is dropped without an error, so the
    // answer may be shorter than the list asked for.
    EXPECT_EQ(row_ids(ok("get_samples", R"({"ids": [5, 3, 5, 999]})")), (Ids{5, 3}));
    EXPECT_EQ(ok("get_samples", R"({"ids": []})"), nlohmann::json::array());
}

TEST_F(LibraryQueriesTest, FacetsAndStats) {
    const auto facets = ok("get_facets", R"({"filters": {"text": "kick"}})");
    // The lambda is called on the spot to build the filters inside the call. The same filters go
    // to the database function and the command, so the two must agree in every field.
    auto expected = db::facet_counts(*db_, [] {
        records::Filters f;
        f.text = "kick";
        return f;
    }());
    ASSERT_TRUE(expected) << expected.error().message;
    EXPECT_EQ(facets, nlohmann::json::parse(records::to_json_text(*expected)));
    EXPECT_EQ(facets.at("total"), 3);
    // Three matches cannot fill 72, 48 or 24 entries, so entries without a match are sent too and
    // the lists keep their length.
    EXPECT_EQ(facets.at("bpmHist").size(), 72u);
    EXPECT_EQ(facets.at("durHist").size(), 48u);
    EXPECT_EQ(facets.at("keys").size(), 24u);

    // Hidden sources are left out; songs only keeps nothing this short, and no MIDI.
    const auto stats = ok("library_stats", R"({"songsOnly": null})");
    // The null flag reads as absent and so as false; the total of 6 shows that sample 7 in the
    // hidden source is not counted.
    EXPECT_EQ(stats.at("total"), 6);
    EXPECT_EQ(stats.at("favorites"), 1);
    const auto songs = ok("library_stats", R"({"songsOnly": true})");
    EXPECT_EQ(songs.at("total"), 0);
    EXPECT_EQ(songs.at("midi"), 0);
    EXPECT_EQ(stats.size(), 7u);
}

// A search of up to 64 words runs; one word more is refused with the sentence, by each
// command that searches, before anything is read.
TEST_F(LibraryQueriesTest, SearchTextsOfTooManyWordsAreRefused) {
    // Builds `n` words, in turn an excluded "-snare" and a plain "kick", so excluded words must
    // count too. The doubled backslash leaves a JSON escape for a tab, while U+3000 is the wide
    // ideographic space; if either failed to part words, 65 of them would be counted as fewer and
    // not refused.
    const auto words = [](int n) {
        std::string text = " ";
        for (int i = 0; i < n; ++i)
            text += (i % 2 ? "kick\u3000" : "-snare\\t");
        return text;
    };
    const std::string refusal = "The search has too many words: use at most 64.";
    struct Case {
        const char* command;
        const char* before;  // the arguments up to the text
        const char* after;
    };
    const Case cases[] = {
        {"query_samples", R"({"request": {"filters": {"text": ")", R"("}}})"},
        {"query_ids", R"({"filters": {"text": ")", R"("}})"},
        {"get_facets", R"({"filters": {"text": ")", R"("}})"},
        {"map_matches", R"({"key": "none", "filters": {"text": ")", R"("}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const testing::Answer within = run(c.command, c.before + words(64) + c.after);
        // map_matches may fail here for want of a map, so for it the test merely rules out the
        // word-count sentence.
        EXPECT_NE(within.payload, refusal);
        if (std::string_view(c.command) != "map_matches") {  // no map was built
            EXPECT_TRUE(within.ok) << within.payload;
        }
        // The two extra blanks at the end must not count as a word, nor may they hide the 65th.
        EXPECT_EQ(fails(c.command, c.before + words(65) + "  " + c.after), refusal);
    }
    // This text is also far over 512 characters, yet the sentence about the words is the one
    // expected.
    EXPECT_EQ(fails("query_samples", cases[0].before + words(600000) + cases[0].after), refusal);
}

// One word that is cut into many pieces: as long as the bounds allow, it is searched
// by its distinct pieces ("k" and "1", which kick 10 and Kick 1 have); longer, or of
// more distinct pieces, it is refused with a sentence by each command that searches.
TEST_F(LibraryQueriesTest, OneWordOfManyPiecesIsSearchedOrRefused) {
    const auto repeat = [](std::string_view part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += part;
        return out;
    };
    std::string distinct;  // x1x2…x64: 65 distinct pieces
    // The text is 183 characters long, well within 512, so it can be refused for its pieces alone.
    for (int i = 1; i <= 64; ++i)
        distinct += "x" + std::to_string(i);
    // 256 times two characters is exactly the 512 allowed. It falls into 512 pieces but just two
    // distinct ones, which shows that repeats do not count towards the 64.
    const std::string within = repeat("k1", 256);
    auto found = ok("query_ids", R"({"filters": {"text": ")" + within + R"("}})").get<Ids>();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Ids{1, 3}));
    EXPECT_EQ(ok("query_samples", R"({"request": {"filters": {"text": ")" + within + R"("}}})")
                  .at("total"),
              2);
    EXPECT_EQ(ok("get_facets", R"({"filters": {"text": ")" + within + R"("}})").at("total"), 2);

    struct Refused {
        std::string text;
        const char* sentence;
    };
    // The second text is 513 characters, one over the bound, and the first is 200,000; neither has
    // more than two distinct pieces, so length alone decides.
    const Refused refused[] = {
        {repeat("k1", 100'000), "The search is too long: use at most 512 characters."},
        {within + "k", "The search is too long: use at most 512 characters."},
        {distinct, "The search has too many word parts: use at most 64."},
    };
    const std::pair<const char*, const char*> commands[] = {
        {"query_samples", R"({"request": {"filters": {"text": "%"}}})"},
        {"query_ids", R"({"filters": {"text": "%"}})"},
        {"get_facets", R"({"filters": {"text": "%"}})"},
        {"map_matches", R"({"key": "none", "filters": {"text": "%"}})"},
    };
    for (const auto& [command, args] : commands) {
        for (const Refused& r : refused) {
            // The trace shows the first 20 characters, as a failure would otherwise print up to
            // 200,000.
            SCOPED_TRACE(std::string(command) + " " + r.text.substr(0, 20));
            std::string text = args;
            // Each template holds a single "%", which marks where the search text goes. The texts
            // are plain letters and digits and need no JSON escaping.
            text.replace(text.find('%'), 1, r.text);
            EXPECT_EQ(fails(command, text), r.sentence);
        }
    }
}

TEST_F(LibraryQueriesTest, ArgumentFailures) {
    struct Case {
        const char* command;
        const char* args;
        const char* sentence;
    };
    // A required key that is null is a type error, while an absent one is reported as missing. One
    // wrong item refuses the whole id list, and 1.5 is refused rather than cut to 1. Optional
    // arguments may be absent or null, but a value of the wrong type still fails.
    const Case cases[] = {
        {"get_sample", R"({"id": null})",
         "invalid args `id` for command `get_sample`: invalid type: null, expected i64"},
        {"get_sample", R"({"id": 1.5})",
         "invalid args `id` for command `get_sample`: invalid type: floating point `1.5`, expected "
         "i64"},
        {"query_samples", R"({})",
         "invalid args `request` for command `query_samples`: command query_samples missing "
         "required key request"},
        {"query_samples", R"({"request": 5})",
         "invalid args `request` for command `query_samples`: invalid type: integer `5`, expected "
         "struct QueryRequest"},
        {"get_samples", R"({"ids": [1, "x"]})",
         "invalid args `ids` for command `get_samples`: invalid type: string \"x\", expected i64"},
        {"get_samples", R"({"ids": 1})",
         "invalid args `ids` for command `get_samples`: invalid type: integer `1`, expected a "
         "sequence"},
        {"query_ids", R"({"filters": {}, "sort": "name", "desc": 1})",
         "invalid args `desc` for command `query_ids`: invalid type: integer `1`, expected a "
         "boolean"},
        {"get_facets", R"({"filters": "x"})",
         "invalid args `filters` for command `get_facets`: invalid type: string \"x\", expected "
         "struct Filters"},
        {"library_stats", R"({"songsOnly": "yes"})",
         "invalid args `songsOnly` for command `library_stats`: invalid type: string \"yes\", "
         "expected a boolean"},
    };
    for (const Case& c : cases) {
        const testing::Answer a = run(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args;
        EXPECT_EQ(a.payload, c.sentence) << c.command << " " << c.args;
    }
}

// The id is a text on purpose: it would fail as an argument too, so getting the sentence about the
// state proves that the state is looked up first.
TEST_F(LibraryQueriesTest, WithoutStateOnlyTheStateFails) {
    auto states = std::make_shared<shell::StateRegistry>();
    // A second dispatcher with the same commands but an empty registry, so the fixture's own state
    // cannot be found.
    shell::Dispatcher bare(command_table(), states, runtime_.runtime());
    auto promise = std::make_shared<std::promise<testing::Answer>>();
    auto answer = promise->get_future();
    shell::Call call;
    call.command = "get_sample";
    call.args = std::make_shared<const json::Value>(nlohmann::json::parse(R"({"id": "x"})"));
    // The lambda holds its own share of the promise, which therefore lives as long as the reply
    // does.
    call.reply = shell::Reply(
        [promise](bool ok, std::string payload) {
            promise->set_value({ok, std::move(payload)});
        },
        "get_sample");
    bare.dispatch(std::move(call));
    // Blocks until the reply is called; a dispatcher that dropped the call without answering would
    // leave the test waiting or make get() throw.
    const testing::Answer a = answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload,
              "state not managed for field `state` on command `get_sample`. You must call "
              "`.manage()` before using this command");
}

TEST_F(LibraryQueriesTest, DatabaseFailureAnswersItsText) {
    // A text search needs this table, so the next query fails inside the database and its message
    // must reach the caller with the table's name in it.
    db::testing::exec(*db_, "DROP TABLE samples_fts;");
    const testing::Answer a = run("query_samples", R"({"request": {"filters": {"text": "kick"}}})");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("samples_fts"), std::string::npos) << a.payload;
    // Later calls of the same kind still work.
    EXPECT_EQ(ok("query_samples", R"({"request": {}})").at("total"), 6);
}

// The counters are set by hand: the answer must follow them exactly.
TEST_F(LibraryQueriesTest, IndexProgressReadsTheIndexersCounters) {
    // Without an indexer (a state built for tests) the answer is idle.
    EXPECT_EQ(run("index_progress", "{}").payload,
              R"({"scanning":false,"found":0,"done":0,"total":0,"watching":0,"refreshing":false})");
    auto shared = std::make_shared<indexer::IndexerShared>();
    // The watchers can be null because the answer takes just their number, here the 2 under
    // "watching".
    shared->watchers.emplace(1, nullptr);
    shared->watchers.emplace(4, nullptr);
    state_->indexer = shared;
    struct Case {
        std::uint64_t scanning, found, done, total, refresh;
        bool refreshing;
    };
    // `refreshing` is true when there are re-analyses and they cover all the work left, total less
    // done. With 3 of 8 done 5 are left: 5 re-analyses give true, 4 give false. With 9 of 8 done
    // the rest counts as 0; an unsigned difference would wrap to a huge number and turn the answer
    // false.
    const Case cases[] = {
        {0, 0, 0, 0, 0, false},  {2, 10, 3, 8, 5, true},  // the re-analyses are all the work left
        {1, 10, 3, 8, 4, false},                          // other jobs are left too
        {0, 0, 9, 8, 1, true},                            // more done than queued: nothing left
        {0, 0, 8, 8, 0, false},
    };
    for (const Case& c : cases) {
        // The state shares this object, so each call sees the new counters without setting the
        // indexer again.
        shared->scanning = c.scanning;
        shared->found = c.found;
        shared->done = c.done;
        shared->total = c.total;
        shared->refresh = c.refresh;
        const std::string expected =
            std::string(R"({"scanning":)") + (c.scanning > 0 ? "true" : "false") + R"(,"found":)"
            + std::to_string(c.found) + R"(,"done":)" + std::to_string(c.done) + R"(,"total":)"
            + std::to_string(c.total) + R"(,"watching":2,"refreshing":)"
            + (c.refreshing ? "true" : "false") + "}";
        // Comparing the raw text also pins the order of the fields, and the extra argument must be
        // ignored.
        EXPECT_EQ(run("index_progress", R"({"extra": 1})").payload, expected)
            << c.refresh << " " << c.done << "/" << c.total;
    }
}

}  // namespace
}  // namespace vesk::commands
