/*
 * Checks the clause builder in two ways at once: each case of the main table compares the exact
 * SQL text and bound values, then runs the statement against a small library and compares the ids
 * of the rows found. The rows are shared by all the cases, so a changed or added row can alter the
 * expected ids of many of them. Expected texts are literals, so a rewording of the SQL fails here
 * even if it finds the same rows. The shorter tests after it cover the time bound and the tag,
 * placeholder and scale helpers.
 */
#include "db/filter_clauses.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/scale_fit.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

constexpr const char* kHidden = "s.source_id NOT IN (SELECT id FROM sources WHERE hidden = 1)";
// With the week of 604,800 seconds taken off, the recent bound is 1,395,200: rows added at
// 1,900,000 are in, those at 1,000,000 are out.
constexpr std::int64_t kNow = 2'000'000;

// Writes a SQLite blob literal of 61 floats, each 4 bytes or 8 hex digits, little-endian. For pc 1
// the 1.0 is float 31, at bytes 124 to 127.
std::string hex_chroma_blob(int pc) {
    // 244 bytes: zeros, with 1.0f (0000803F) at chroma slot pc.
    std::string hex;
    for (int i = 0; i < 61; ++i)
        hex += (i == 30 + pc) ? "0000803F" : "00000000";
    return "X'" + hex + "'";
}

// A small library: one visible source with the rows below, one hidden source.
void fill_filter_library(Db& db) {
    // Row 9 sits in the hidden source but is a favourite, recently added, played and in collection
    // 1, so a lost hidden-source clause shows up in many cases. Row 5 is the only midi row, row 8
    // has a rhythm that is not JSON, row 10's folder Drumsets only begins like Drums, and of the
    // rows without a key only 6 and 7 have features. The full-text table is filled from samples,
    // so that insert must come after theirs.
    testing::exec(db,
        "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
        "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/takes', 'Takes', 1, 1);"
        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at, kind,"
        " category, duration, channels, sample_rate, bpm, key_pc, key_mode, auto_tags, user_tags,"
        " favorite, created, status, rhythm, last_played) VALUES"
        " (1, 1, '/lib/1', 'Drums/Kicks', 'kick hard', 'wav', 1, 1, 1900000, 0, 'Kick', 0.5, 1,"
        "  44100, NULL, NULL, NULL, ',drums,punchy,', ',', 1, 1000, 1, NULL, NULL),"
        " (2, 1, '/lib/2', 'Drums', 'drum loop', 'aif', 1, 1, 1900000, 1, 'Drums', 8.0, 2, 48000,"
        "  120.0, 9, 1, ',drums,', ',dark,', 0, 2000, 1,"
        "  '{\"firstBeat\":0.0,\"beatSeconds\":0.5,\"downbeat\":null,\"barBeats\":null,\"subdivision\":4}',"
        "  NULL),"
        " (3, 1, '/lib/3', 'Bass', 'bass song', 'wav', 1, 1, 1000000, 1, 'Bass', 40.0, 2, 44100,"
        "  90.0, 0, 0, ',bass,', ',', 0, NULL, 1, NULL, NULL),"
        " (4, 1, '/lib/4', 'Bass', '808 e', 'flac', 1, 1, 1000000, 0, 'Bass', 1.5, 1, 44100,"
        "  NULL, 4, 2, ',', ',', 0, NULL, 1, NULL, NULL),"
        " (5, 1, '/lib/5', 'Midi', 'chords', 'mid', 1, 1, 1000000, 2, 'Chords', 4.0, NULL, NULL,"
        "  100.0, NULL, NULL, ',', ',', 0, NULL, 1, NULL, NULL),"
        " (6, 1, '/lib/6', 'Fx', 'tone c', 'ogg', 1, 1, 1000000, 0, 'FX', 2.0, 2, 44100,"
        "  NULL, NULL, NULL, ',', ',', 0, NULL, 1, NULL, NULL),"
        " (7, 1, '/lib/7', 'Fx', 'tone cs', 'oga', 1, 1, 1000000, 0, 'FX', 2.0, 2, 44100,"
        "  NULL, NULL, NULL, ',', ',', 0, NULL, 1, NULL, NULL),"
        " (8, 1, '/lib/8', 'Loops', 'fast loop', 'wave', 1, 1, 1000000, 1, 'Synth', 60.0, 2, 44100,"
        "  180.0, 7, 0, ',', ',', 0, NULL, 2, '{bad', NULL),"
        " (9, 2, '/takes/9', '', 'take', 'wav', 1, 1, 1900000, 0, NULL, 31.0, 2, 44100,"
        "  NULL, NULL, NULL, ',', ',', 1, NULL, 1, NULL, 5),"
        " (10, 1, '/lib/10', 'Drumsets', 'snare', 'wav', 1, 1, 1000000, 0, 'Snare', 0.3, 1, 44100,"
        "  NULL, NULL, NULL, ',', ',', 0, 5000, 1, NULL, 123);"
        "INSERT INTO sample_features VALUES (6, " + hex_chroma_blob(0) + ");"
        "INSERT INTO sample_features VALUES (7, " + hex_chroma_blob(1) + ");"
        "INSERT INTO samples_fts (rowid, text) SELECT id, name || ' ' || dir FROM samples;"
        "INSERT INTO collections VALUES (1, 'c', 'red', 1);"
        "INSERT INTO collection_items VALUES (1, 2, 1), (1, 9, 1);");
}

// set and omit are the input, the rest is what must come out. Without the last two members a case
// applies all facets and expects no join.
struct FilterCase {
    const char* what;
    std::function<void(PreparedQuery&)> set;
    std::string where;  // after the hidden-source clause and " AND "
    // In placeholder order, the join's value before those of the WHERE.
    std::vector<SqlValue> values;
    std::vector<std::int64_t> ids;  // matching rows of the small library, by id
    OmittedFacet omit = OmittedFacet::none;
    // Also decides the expected has_text: true just when this is not empty.
    std::string join = "";
};

// The flags are plain bools in a row, so a swapped pair still compiles; the order is compatible,
// unpitched, root_in_scale, by_notes. No scale and an empty scale are different arguments, though
// the builder treats them alike.
records::KeyFilter key(int pc, int mode, bool compatible, bool unpitched, bool root_in_scale,
                       bool by_notes = false,
                       std::optional<std::vector<std::uint8_t>> scale = std::nullopt) {
    records::KeyFilter k;
    k.pc = static_cast<std::uint8_t>(pc);
    k.mode = static_cast<std::uint8_t>(mode);
    k.compatible = compatible;
    k.include_unpitched = unpitched;
    k.root_in_scale = root_in_scale;
    k.by_notes = by_notes;
    k.scale = std::move(scale);
    return k;
}

// Repeats the text of kTextJoin as a literal, so a change there fails here until both agree.
const std::string kFtsJoin =
    "JOIN (SELECT rowid AS rid, bm25(samples_fts) AS rank FROM samples_fts WHERE samples_fts "
    "MATCH ?) f ON f.rid = s.id";

TEST(FilterClauses, SqlValuesAndRowsTable) {
    // The ids 1, 2, 3, 4, 6, 7, 8, 10 come back wherever a case adds nothing to the default: row 5
    // goes out as kind 2 and row 9 as part of the hidden source.
    const std::vector<FilterCase> cases = {
        {"nothing set", [](PreparedQuery&) {}, "s.kind != 2", {}, {1, 2, 3, 4, 6, 7, 8, 10}},
        {"kind left out for its facet",
         [](PreparedQuery& q) { q.filters.kind = "loop"; },
         "",
         {},
         {1, 2, 3, 4, 5, 6, 7, 8, 10},
         OmittedFacet::kind},
        {"kind loop",
         [](PreparedQuery& q) { q.filters.kind = "loop"; },
         "s.kind = 1",
         {},
         {2, 3, 8}},
        {"kind in another case counts as absent",
         [](PreparedQuery& q) { q.filters.kind = "Loop"; },
         "s.kind != 2",
         {},
         {1, 2, 3, 4, 6, 7, 8, 10}},
        {"songs only",
         [](PreparedQuery& q) { q.filters.songs_only = true; },
         "s.kind != 2 AND s.duration >= 30.0 AND s.status != 2 AND s.kind != 2",
         {},
         {3}},
        {"songs only with midi",
         [](PreparedQuery& q) {
             // kind != 2 and kind = 2 stand side by side here, so nothing can match. Without midi,
             // row 3 alone passes: row 8 is long enough but has status 2.
             q.filters.songs_only = true;
             q.filters.kind = "midi";
         },
         "s.kind != 2 AND s.duration >= 30.0 AND s.status != 2 AND s.kind = 2",
         {},
         {}},
        {"categories",
         [](PreparedQuery& q) {
             q.filters.categories = {"Kick", "Bass"};
         },
         "s.kind != 2 AND s.category IN (?, ?)",
         {sql_text("Kick"), sql_text("Bass")},
         {1, 3, 4}},
        {"subdivisions; a malformed rhythm fails nothing",
         [](PreparedQuery& q) {
             // Only row 2 stores a subdivision, 4. Row 8's text "{bad" fails json_valid, so its
             // CASE gives NULL instead of an error that would end the query.
             q.filters.subdivisions = {4, 3};
         },
         "s.kind != 2 AND CASE WHEN json_valid(s.rhythm) THEN json_extract(s.rhythm, "
         "'$.subdivision') END IN (?, ?)",
         {sql_int(4), sql_int(3)},
         {2}},
        {"tempo from 90 with half and double",
         [](PreparedQuery& q) {
             // The open upper end is 10000, halved to 5000 and doubled to 20000. No tempo in the
             // library is below 90, so the extra ranges show in the values, not in the ids.
             q.filters.bpm_min = 90;
             q.filters.half_double = true;
         },
         "s.kind != 2 AND (s.bpm IS NOT NULL AND (s.bpm BETWEEN ? AND ? OR s.bpm BETWEEN ? AND ? "
         "OR s.bpm BETWEEN ? AND ?))",
         {sql_real(90), sql_real(10000), sql_real(45), sql_real(5000), sql_real(180),
          sql_real(20000)},
         {2, 3, 8}},
        {"tempo up to 120",
         [](PreparedQuery& q) { q.filters.bpm_max = 120; },
         "s.kind != 2 AND (s.bpm IS NOT NULL AND (s.bpm BETWEEN ? AND ?))",
         {sql_real(0.0), sql_real(120.0)},
         {2, 3}},
        {"half and double alone adds nothing",
         [](PreparedQuery& q) { q.filters.half_double = true; },
         "s.kind != 2",
         {},
         {1, 2, 3, 4, 6, 7, 8, 10}},
        {"A minor alone, roots in its scale",
         [](PreparedQuery& q) { q.filters.key = key(9, 1, false, false, true); },
         "s.kind != 2 AND ((s.key_mode IN (0, 1) AND s.key_pc * 2 + s.key_mode IN (19)) OR "
         "(s.key_mode = 2 AND s.key_pc IN (9, 11, 0, 2, 4, 5, 7)))",
         {},
         {2, 4}},
        {"C major compatible with unpitched",
         [](PreparedQuery& q) { q.filters.key = key(0, 0, true, true, true); },
         "s.kind != 2 AND ((s.key_mode IN (0, 1) AND s.key_pc * 2 + s.key_mode IN (0, 14, 10, "
         "19)) OR (s.key_mode = 2 AND s.key_pc IN (0, 2, 4, 5, 7, 9, 11)) OR s.key_pc IS NULL)",
         {},
         {1, 2, 3, 4, 6, 7, 8, 10}},
        {"C major by notes",
         [](PreparedQuery& q) { q.filters.key = key(0, 0, false, false, false, true); },
         "s.kind != 2 AND ((s.key_mode IN (0, 1) AND s.key_pc * 2 + s.key_mode IN (0)) OR "
         "(s.key_mode = 2 AND s.key_pc IN (0)) OR (s.key_pc IS NULL AND scale_fit((SELECT "
         "features FROM sample_features WHERE sample_id = s.id), 2741) >= 0.2))",
         {},
         {3, 6}},
        {"unpitched wins over by notes",
         [](PreparedQuery& q) { q.filters.key = key(0, 0, false, true, false, true); },
         "s.kind != 2 AND ((s.key_mode IN (0, 1) AND s.key_pc * 2 + s.key_mode IN (0)) OR "
         "(s.key_mode = 2 AND s.key_pc IN (0)) OR s.key_pc IS NULL)",
         {},
         {1, 3, 6, 7, 10}},
        {"a scale no key fits leaves an empty code list",
         [](PreparedQuery& q) {
             // Eight neighbouring notes fit no key, so the code list is empty and row 3, in C
             // major, stays out. Row 4 comes in by its root 4, which is among the eight.
             q.filters.key = key(0, 0, true, false, true, false,
                                 std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
         },
         "s.kind != 2 AND ((s.key_mode IN (0, 1) AND s.key_pc * 2 + s.key_mode IN ()) OR "
         "(s.key_mode = 2 AND s.key_pc IN (0, 1, 2, 3, 4, 5, 6, 7)))",
         {},
         {4}},
        {"key left out for its facet",
         [](PreparedQuery& q) { q.filters.key = key(9, 1, false, false, true); },
         "s.kind != 2",
         {},
         {1, 2, 3, 4, 6, 7, 8, 10},
         OmittedFacet::key},
        {"duration",
         [](PreparedQuery& q) {
             q.filters.dur_min = 1.0;
             q.filters.dur_max = 10.0;
         },
         "s.kind != 2 AND s.duration >= ? AND s.duration <= ?",
         {sql_real(1.0), sql_real(10.0)},
         {2, 4, 6, 7}},
        {"creation times, upper bound exclusive",
         [](PreparedQuery& q) {
             // Row 1 lies on the lower bound and counts, row 10 lies on the upper and does not;
             // rows with no creation time fail both comparisons.
             q.filters.created_from = 1000;
             q.filters.created_to = 5000;
         },
         "s.kind != 2 AND s.created >= ? AND s.created < ?",
         {sql_int(1000), sql_int(5000)},
         {1, 2}},
        {"formats aif and aiff",
         [](PreparedQuery& q) {
             q.filters.formats = {"aif", "aiff"};
         },
         "s.kind != 2 AND s.ext IN (?, ?, ?, ?, ?, ?)",
         {sql_text("aif"), sql_text("aiff"), sql_text("aifc"), sql_text("aif"), sql_text("aiff"),
          sql_text("aifc")},
         {2}},
        {"formats wav and ogg",
         [](PreparedQuery& q) {
             // wav brings in row 8 (wave) and ogg row 7 (oga). FLAC passes through unchanged and
             // does not match row 4, whose ext is flac.
             q.filters.formats = {"wav", "ogg", "FLAC"};
         },
         "s.kind != 2 AND s.ext IN (?, ?, ?, ?, ?)",
         {sql_text("wav"), sql_text("wave"), sql_text("ogg"), sql_text("oga"), sql_text("FLAC")},
         {1, 3, 6, 7, 8, 10}},
        {"mono",
         [](PreparedQuery& q) { q.filters.channels = 1; },
         "s.kind != 2 AND s.channels = 1",
         {},
         {1, 4, 10}},
        {"stereo",
         [](PreparedQuery& q) { q.filters.channels = 2; },
         "s.kind != 2 AND s.channels >= 2",
         {},
         {2, 3, 6, 7, 8}},
        {"other channel counts add nothing",
         [](PreparedQuery& q) { q.filters.channels = 6; },
         "s.kind != 2",
         {},
         {1, 2, 3, 4, 6, 7, 8, 10}},
        {"sample rates",
         [](PreparedQuery& q) { q.filters.sample_rates = {48000}; },
         "s.kind != 2 AND s.sample_rate IN (?)",
         {sql_int(48000)},
         {2}},
        {"tags in either list, normalised",
         [](PreparedQuery& q) {
             // Row 2 has drums among its auto tags and dark among its user tags; row 1 has drums
             // only, and both tags are required.
             q.filters.tags = {" Drums", "DARK"};
         },
         "s.kind != 2 AND (s.auto_tags LIKE ? OR s.user_tags LIKE ?) AND (s.auto_tags LIKE ? OR "
         "s.user_tags LIKE ?)",
         {sql_text("%,drums,%"), sql_text("%,drums,%"), sql_text("%,dark,%"), sql_text("%,dark,%")},
         {2}},
        {"excluded tags",
         [](PreparedQuery& q) { q.filters.exclude_tags = {"drums"}; },
         "s.kind != 2 AND NOT (s.auto_tags LIKE ? OR s.user_tags LIKE ?)",
         {sql_text("%,drums,%"), sql_text("%,drums,%")},
         {3, 4, 6, 7, 8, 10}},
        {"a tag that normalises to nothing",
         [](PreparedQuery& q) { q.filters.tags = {"!!"}; },
         "s.kind != 2 AND (s.auto_tags LIKE ? OR s.user_tags LIKE ?)",
         {sql_text("%,,%"), sql_text("%,,%")},
         {}},
        {"favourites; hidden sources never listed",
         [](PreparedQuery& q) { q.filters.favorites = true; },
         "s.kind != 2 AND s.favorite = 1",
         {},
         {1}},
        {"collection",
         [](PreparedQuery& q) { q.filters.collection_id = 1; },
         "s.kind != 2 AND s.id IN (SELECT sample_id FROM collection_items WHERE collection_id = ?)",
         {sql_int(1)},
         {2}},
        {"folder and the folders below it",
         [](PreparedQuery& q) {
             // Five characters plus the slash make 6. Row 1 matches through Drums/Kicks; row 10's
             // Drumsets has an s where the slash must be.
             q.filters.source_id = 1;
             q.filters.dir = "Drums";
         },
         "s.kind != 2 AND s.source_id = ? AND (s.dir = ? OR substr(s.dir, 1, ?) = ?)",
         {sql_int(1), sql_text("Drums"), sql_int(6), sql_text("Drums/")},
         {1, 2}},
        {"folder counted in characters",
         [](PreparedQuery& q) {
             // This folder name is two bytes but one character, so the bound length is 2; a byte
             // count would give 3. No row lies in such a folder, so the check rests on the values.
             q.filters.source_id = 1;
             q.filters.dir = "\xC3\xA9";
         },
         "s.kind != 2 AND s.source_id = ? AND (s.dir = ? OR substr(s.dir, 1, ?) = ?)",
         {sql_int(1), sql_text("\xC3\xA9"), sql_int(2), sql_text("\xC3\xA9/")},
         {}},
        {"folder without a source has no effect",
         [](PreparedQuery& q) { q.filters.dir = "Drums"; },
         "s.kind != 2",
         {},
         {1, 2, 3, 4, 6, 7, 8, 10}},
        {"recently added",
         [](PreparedQuery& q) { q.filters.recent = "added"; },
         "s.kind != 2 AND s.added_at >= ?",
         {sql_int(kNow - 604800)},
         {1, 2}},
        {"recently played",
         [](PreparedQuery& q) { q.filters.recent = "played"; },
         "s.kind != 2 AND s.last_played IS NOT NULL",
         {},
         {10}},
        {"text and exclusion come first among the values",
         [](PreparedQuery& q) {
             // The order of values follows the statement: join, exclusion, then categories. Row 1
             // is in category Kick but its name holds kick, which the exclusion drops; row 10 is a
             // Snare.
             q.match_expr = "\"drum\"*";
             q.exclude_expr = "\"kick\"*";
             q.filters.categories = {"Drums", "Kick"};
         },
         "s.id NOT IN (SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?) AND s.kind != 2 "
         "AND s.category IN (?, ?)",
         {sql_text("\"drum\"*"), sql_text("\"kick\"*"), sql_text("Drums"), sql_text("Kick")},
         {2},
         OmittedFacet::none,
         kFtsJoin},
    };

    // Declared before db, so it is destroyed after it and the folder outlives the open library.
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    fill_filter_library(*db);
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        PreparedQuery q;
        c.set(q);
        const WhereParts w = where_clause(q, c.omit, kNow);
        EXPECT_EQ(w.where_sql, c.where.empty() ? std::string(kHidden)
                                               : std::string(kHidden) + " AND " + c.where);
        EXPECT_EQ(w.values, c.values);
        EXPECT_EQ(w.join_sql, c.join);
        EXPECT_EQ(w.has_text, !c.join.empty());
        // The join goes straight after "samples s", which puts its placeholder first. Ordering by
        // id makes the rows comparable with the list, and running the text with its own values
        // shows that the two fit together.
        auto ids = db->reader.lock()->query(
            "SELECT s.id FROM samples s " + w.join_sql + " WHERE " + w.where_sql + " ORDER BY s.id",
            w.values, [](const Row& r) { return r.integer(0); });
        ASSERT_TRUE(ids) << ids.error().message;
        EXPECT_EQ(*ids, c.ids);
    }
}

// 1,000,000 - 604,800 = 395,200. Comparing the whole list also shows that nothing else is bound.
TEST(FilterClauses, RecentAddedBindsNowMinusAWeek) {
    PreparedQuery q;
    q.filters.recent = "added";
    EXPECT_EQ(where_clause(q, OmittedFacet::none, 1'000'000).values,
              std::vector<SqlValue>{sql_int(395'200)});
}

TEST(FilterClauses, Helpers) {
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(3), "?, ?, ?");
    EXPECT_EQ(normalize_tag("  Lo  Fi!! "), "lo--fi");
    EXPECT_EQ(normalize_tag("\tÉTÉ 2\xE2\x80\x83"), "été-2");  // Unicode case and spaces
    EXPECT_EQ(normalize_tag("--"), "");
    EXPECT_EQ(normalize_tag("a%b_c"), "a-b-c");  // LIKE wildcards never reach a pattern
    // Bits 0, 2, 4, 5, 7, 9 and 11 add up to 1 + 4 + 16 + 32 + 128 + 512 + 2048 = 2741; A minor
    // has the same seven notes.
    EXPECT_EQ(scale_mask(key(0, 0, true, true, true)), 2741);
    EXPECT_EQ(scale_mask(key(9, 1, true, true, true)), 2741);
    // Mode 5 gives the major scale, as only mode 1 selects minor.
    EXPECT_EQ(scale_mask(key(2, 5, true, true, true)), scale_mask(key(2, 0, true, true, true)));
    // On root 2, step 12 lands on the root again and step 7 on 9: two bits for three steps.
    EXPECT_EQ(scale_mask(key(2, 0, true, true, true, false, std::vector<std::uint8_t>{0, 12, 7})),
              (1 << 2) | (1 << 9));
    EXPECT_EQ(scale_mask(key(0, 0, true, true, true, false, std::vector<std::uint8_t>{})), 2741);
}

// The first of each cleaned tag stays, in the order given; a list of hundreds of
// thousands of distinct tags, each repeated later in other forms, is cleaned as fast as
// it is sorted.
TEST(FilterClauses, NormalizeTagsKeepsTheFirstOfEachInOrder) {
    using Tags = std::vector<std::string>;
    struct Case {
        const char* what;
        Tags tags;
        Tags cleaned;
    };
    std::vector<Case> cases = {
        {"as the page sends them", {"Dark", " dark ", "", "!!", "Warm"}, {"dark", "warm"}},
        {"repeats far apart", {"b", "a", "c", "A", "b!", "C "}, {"b", "a", "c"}},
        {"only empty ones", {"", " ", "--", "?"}, {}},
        {"none", {}, {}},
    };
    for (const std::size_t n : {std::size_t{100'000}, std::size_t{400'000}}) {
        Case many{"many distinct tags", {}, {}};
        many.tags.reserve(2 * n);
        // A scattered order: a sorted list would hide an order lost to sorting.
        for (std::size_t i = 0; i < n; ++i) {
            // 7919 is prime and divides neither size, so i * 7919 % n takes each number below n
            // exactly once: for 100,000, i = 13 gives 102,947 % 100,000 = 2,947.
            const std::string number = std::to_string(i * 7919 % n);
            many.tags.push_back("Tag " + number);
            many.cleaned.push_back("tag-" + number);
        }
        // i is tested before it is lowered, so the unsigned countdown runs the body from n - 1 to
        // 0. The repeats thus come in reverse order, and all n must be dropped.
        for (std::size_t i = n; i-- > 0;)
            many.tags.push_back(" TAG-" + std::to_string(i * 7919 % n) + "!");
        cases.push_back(std::move(many));
    }
    for (const Case& c : cases) {
        // The size tells the two large cases apart. The parentheses make a std::string first; two
        // char pointers cannot be added.
        SCOPED_TRACE(c.what + (" of " + std::to_string(c.tags.size())));
        EXPECT_EQ(normalize_tags(c.tags), c.cleaned);
    }
}

}  // namespace
}  // namespace vesk::db
