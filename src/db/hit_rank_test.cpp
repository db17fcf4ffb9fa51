#include "db/hit_rank.hpp"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

struct Ranks {
    std::int64_t id;
    double bm25, from_record, asked;
};

// Every hit of `match` with its bm25() and its hit_rank() read from the size
// record and, with none given, asked of the table.
std::vector<Ranks> ranks(Db& db, const std::string& match, const std::string& record) {
    auto r = db.reader.lock()->query(
        "SELECT rowid, bm25(samples_fts), hit_rank(samples_fts, " + record
            + "), hit_rank(samples_fts, NULL) FROM samples_fts WHERE samples_fts MATCH ?",
        {{sql_text(match)}}, [](const Row& row) -> base::Result<Ranks> {
            Ranks k{};
            VESK_TRY_ASSIGN(k.id, row.integer(0));
            VESK_TRY_ASSIGN(k.bm25, row.real(1));
            VESK_TRY_ASSIGN(k.from_record, row.real(2));
            VESK_TRY_ASSIGN(k.asked, row.real(3));
            return k;
        });
    EXPECT_TRUE(r) << match << ": " << r.error().message;
    return r ? *r : std::vector<Ranks>{};
}

constexpr const char* kRecord = "(SELECT sz FROM samples_fts_docsize WHERE id = samples_fts.rowid)";

TEST(HitRank, IsBm25ToTheLastBit) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    // Texts of many lengths, repeated words (term frequencies above one), accents,
    // a word in most rows (whose weight bm25 clamps) and a long row whose token
    // count needs a varint of two bytes.
    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "filler" + std::to_string(i) + " ";
    testing::exec(*db, "INSERT INTO samples_fts (rowid, text) VALUES "
                       "(1, 'kick'), (2, 'kick kick hard'), (3, 'Kick drum one shot wav Drums'),"
                       "(4, 'snare kick kicks kicker'), (5, 'hi hat closed'), (6, 'hihat open'),"
                       "(7, 'dark pad Éclat pack 3'), (8, 'darker lead pack 12 loop'),"
                       "(9, 'dark kick dark dark'), (10, '" + long_text + "kick dark'),"
                       "(11, 'pack pack'), (12, 'pack vox'), (13, 'pack hat'), (14, 'pack');");
    const char* matches[] = {
        "\"k\"*",
        "\"ki\"*",
        "\"kic\"*",
        "\"kick\"",
        "\"kick\"*",
        "\"dar\"* AND \"kick\"*",
        "((\"hi\"* AND \"hat\"*) OR \"hihat\"*)",
        "\"pack\"*",  // in most rows: the clamped weight
        "\"dark\"* OR \"eclat\"*",
        "\"pack\"* NOT \"hat\"*",
        "\"dark pad\"",
        "\"filler1\"*",
    };
    for (const char* match : matches) {
        SCOPED_TRACE(match);
        const auto found = ranks(*db, match, kRecord);
        EXPECT_FALSE(found.empty());
        for (const Ranks& k : found) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(k.from_record),
                      std::bit_cast<std::uint64_t>(k.bm25))
                << "row " << k.id << ": " << k.from_record << " vs " << k.bm25;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(k.asked), std::bit_cast<std::uint64_t>(k.bm25))
                << "row " << k.id;
        }
    }
    // A record that is not one varint filling it is not trusted: the table is asked.
    for (const char* record : {"X'FF'", "X'0202'", "X''", "'text'", "3"}) {
        SCOPED_TRACE(record);
        for (const Ranks& k : ranks(*db, "\"kick\"*", record))
            EXPECT_EQ(std::bit_cast<std::uint64_t>(k.from_record),
                      std::bit_cast<std::uint64_t>(k.bm25));
    }
}

TEST(HitRank, WantsTheRecordArgument) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    testing::exec(*db, "INSERT INTO samples_fts (rowid, text) VALUES (1, 'kick')");
    auto r = db->reader.lock()->query_row(
        "SELECT hit_rank(samples_fts) FROM samples_fts WHERE samples_fts MATCH 'kick'", {},
        [](const Row& row) { return row.real(0); });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("hit_rank"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace vesk::db
