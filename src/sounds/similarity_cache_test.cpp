/*
 * Checks when the cached index is reused, rebuilt or kept after a failure, and what the
 * outside-vector search answers. The fixture drives the cache with a fake clock, a counting loader
 * and a runner that calls the build directly, so elapsed time and failures are set by hand. The
 * search tests use a temporary library and indexes built from made-up feature rows.
 */
#include "sounds/similarity_cache.hpp"

#include <atomic>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/test_library.hpp"

namespace vesk::sounds {
namespace {

using namespace std::chrono_literals;

class SimilarityCacheTest : public ::testing::Test {
  protected:
    base::Result<SharedIndex> get(std::uint64_t counter, bool songs) {
        return similarity_index(cache_, counter, songs, loader_, run_, clock_);
    }

    base::FakeClock clock_;
    SimilarityCache cache_;
    // Where the build ran, and a failure of the runner's own.
    int runs_ = 0;
    std::optional<std::string> refuse_;
    // Counts the call before it may refuse, so runs_ includes refused builds while loads_ counts
    // just those that reached the loader.
    BlockingRunner run_ = [this](IndexBuild build) -> base::Result<SharedIndex> {
        ++runs_;
        if (refuse_)
            return base::fail(*refuse_);
        return build();
    };
    std::atomic<int> loads_{0};
    bool fail_ = false;
    // Ignores the songs flag and returns one row, which is enough to tell indexes apart by pointer
    // and key.
    FeatureRowLoader loader_ = [this](bool) -> base::Result<std::vector<FeatureRow>> {
        ++loads_;
        if (fail_)
            return base::fail("database is locked");
        FeatureRow r;
        r.id = 1;
        return std::vector<FeatureRow>{r};
    };
};

TEST_F(SimilarityCacheTest, ReusesByKeyAndWithinThreeSecondsOfTheBuild) {
    auto first = get(5, false);
    ASSERT_TRUE(first) << first.error().message;
    // Counter 5 without songs gives 5 * 2 + 0 = 10.
    EXPECT_EQ((*first)->key, 10u);
    EXPECT_EQ(loads_, 1);
    EXPECT_EQ(*get(5, false), *first);  // unchanged library: the same index
    clock_.advance(2900ms);
    EXPECT_EQ(*get(6, false), *first);  // changed, but under 3 whole seconds old
    EXPECT_EQ(loads_, 1);
    // This brings the age to exactly 3 s, the first value at which a changed library is no longer
    // served by the old index.
    clock_.advance(100ms);
    auto rebuilt = get(6, false);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(*rebuilt, *first);
    EXPECT_EQ((*rebuilt)->key, 12u);
    EXPECT_EQ(loads_, 2);
    EXPECT_EQ(first.value()->size(), 1u);  // a holder keeps its old index
    // The index with key 12 is now 1 s old, young enough for reuse, so the rebuild below comes
    // from the songs flag alone: key 13 is odd.
    clock_.advance(1s);
    auto songs = get(6, true);  // the other songs setting always rebuilds
    ASSERT_TRUE(songs);
    EXPECT_EQ((*songs)->key, 13u);
    EXPECT_EQ(loads_, 3);
    EXPECT_EQ(runs_, 3);  // every build went through the runner, and only builds did
    EXPECT_EQ(cache_.current(), *songs);
}

TEST_F(SimilarityCacheTest, AFailedLoadLeavesTheCacheAsItWas) {
    auto first = get(1, false);
    ASSERT_TRUE(first);
    // Past the reuse window, so the changed counter forces a load and the failure is really
    // reached.
    clock_.advance(5s);
    fail_ = true;
    auto failed = get(2, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "database is locked");
    EXPECT_EQ(cache_.current(), *first);
    // A build the runner refuses answers the runner's failure, and the cache stays.
    fail_ = false;
    refuse_ = "task 9 was cancelled";
    auto refused = get(3, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "task 9 was cancelled");
    EXPECT_EQ(cache_.current(), *first);
}

TEST(SimilarFromIndex, EmptyLibraryAndCountsAndLimit) {
    test::TempDir dir;
    auto db = db::testing::open_test_library(dir);
    ASSERT_TRUE(db);
    const auto empty = build_similarity_index({}, 0);
    // 61 values like a full feature row; the search uses the first 59. With no rows indexed the
    // z-scores are harmless and nothing ranks.
    const std::vector<float> recorded(61, 0.5f);
    auto none = similar_from_index(*db, empty, recorded, records::Aspect::kOverall, std::nullopt,
                                   std::nullopt, 0, 3);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none->items.empty());
    EXPECT_EQ(none->described, 0);
    EXPECT_EQ(none->pending, 3);
    EXPECT_EQ(none->message, std::string(kNothingAnalysedMessage));
    EXPECT_FALSE(none->target);

    // The samples need library rows with the same ids as the index, or they would be dropped from
    // the result.
    db::testing::exec(
        *db,
        "INSERT INTO sources (id, path, name, added_at, online) VALUES "
        "(1, '/lib', 'Lib', 1, 1);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) "
        "SELECT i, 1, '/lib/' || i, '', 'n' || i, 'wav', 1, 1, 1 FROM n");
    std::vector<FeatureRow> rows;
    for (int i = 1; i <= 60; ++i) {
        FeatureRow r;
        r.id = i;
        // Row i holds the value i on every dimension, so distance from the recorded 0.5 grows with
        // the id, and 60 rows exceed the default limit of 40.
        r.features.fill(static_cast<float>(i));
        rows.push_back(r);
    }
    const auto index = build_similarity_index(rows, 0);
    auto found = similar_from_index(*db, index, recorded, records::Aspect::kTimbre, std::nullopt,
                                    std::nullopt, 999, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->items.size(), 40u);
    EXPECT_EQ(found->described, 999);  // the library's count, not the index's rows
    EXPECT_FALSE(found->message);
    EXPECT_EQ(found->items.front().row.id, 1);  // nearest to 0.5
    // Source 7 matches no row, so the message appears although the library counts 9 described
    // samples.
    auto one = similar_from_index(*db, index, recorded, records::Aspect::kTimbre, 7, 0, 9, 0);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->items.empty());  // a source without rows
    EXPECT_EQ(one->message, std::string(kNothingAnalysedMessage));
    // A limit of 0 is raised to 1 rather than meaning no limit.
    auto limited =
        similar_from_index(*db, index, recorded, records::Aspect::kTimbre, std::nullopt, 0, 9, 0);
    EXPECT_EQ(limited->items.size(), 1u);
    EXPECT_EQ(limited->described, 9);
}

}  // namespace
}  // namespace vesk::sounds
