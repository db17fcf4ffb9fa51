/*
 * Checks the ranking against similarities worked out by hand on a tiny index whose z-values are
 * typed in rather than built from features. One helper lays the rows out as an index, another
 * computes an expected similarity from a single weight, z-value and scale, and the tests run both
 * ranking forms over them. The last test carries a ranking on into a temporary database. Expected
 * orders depend on the row order of the table, because equal distances keep it.
 */
#include "sounds/ranking.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/test_library.hpp"

namespace vesk::sounds {
namespace {

using records::Aspect;

// An index written by hand: row r has the given z-values (others 0).
struct HandRow {
    std::int64_t id;
    std::uint8_t group;  // the category group
    std::int64_t source;
    std::vector<std::pair<std::size_t, float>> z;
};

// Fills the parallel arrays with one entry per row, so row r is the same sample in each. Means and
// deviations are not set, since the values given are already z-values.
SimilarityIndex hand_index(const std::vector<HandRow>& rows, float scale) {
    SimilarityIndex index;
    for (const auto& r : rows) {
        index.ids.push_back(r.id);
        index.kinds.push_back(0);
        index.source_ids.push_back(r.source);
        index.categories.push_back(r.group);
        index.centroids.push_back(0);
        index.levels.push_back(0);
        // Even an empty list adds a full row of kIndexDims values, because a row is found at row *
        // kIndexDims.
        std::vector<float> z(kIndexDims, 0.0f);
        for (const auto& [d, v] : r.z)
            z[d] = v;
        index.matrix.insert(index.matrix.end(), z.begin(), z.end());
    }
    index.row_of_id = RowLookup(index.ids);
    index.scales = {scale, scale, scale, scale};
    return index;
}

// Row 0 is the target (all zeros); A differs on a cepstral mean, B on chroma, C on an
// envelope value, D on pitch confidence, E is a twin of the target.
const std::vector<HandRow> kRows{
    {100, 8, 1, {}},           {101, 8, 1, {{0, 1.0f}}},  {102, 8, 1, {{30, 2.0f}}},
    {103, 8, 2, {{45, 1.0f}}}, {104, 8, 2, {{43, 3.0f}}}, {105, 8, 1, {}},
    {106, 4, 1, {{0, 0.5f}}},  // another group: never a candidate for the others
};

float similarity(float w, float z, float scale) {
    const float d = std::sqrt(w * (z * z));
    return std::min(1.0f, std::max(0.0f, 1.0f - d / scale));
}

TEST(RankSimilar, HandComputedRankingForEveryAspect) {
    const float s = 0.5f;
    const auto index = hand_index(kRows, s);
    const auto& wo = aspect_weights(Aspect::kOverall);
    struct Case {
        Aspect aspect;
        std::vector<std::pair<std::int64_t, float>> expected;  // id, similarity, in order
    };
    const float t0 = similarity(aspect_weights(Aspect::kTimbre)[0], 1.0f, s);
    const float p30 = similarity(aspect_weights(Aspect::kPitch)[30], 2.0f, s);
    // This distance is sqrt(0.1 * 9) = 0.949, beyond the scale of 0.5, so the expected similarity
    // is clamped to 0.
    const float p43 = similarity(aspect_weights(Aspect::kPitch)[43], 3.0f, s);
    const float e45 = similarity(aspect_weights(Aspect::kEnvelope)[45], 1.0f, s);
    const Case cases[] = {
        // overall: distances sqrt(w*z^2): 101 0.1380, 103 0.1414, 102 0.1826, 104 0.4243
        {Aspect::kOverall,
         {{105, 1.0f},
          {101, similarity(wo[0], 1.0f, s)},
          {103, similarity(wo[45], 1.0f, s)},
          {102, similarity(wo[30], 2.0f, s)},
          {104, similarity(wo[43], 3.0f, s)}}},
        {Aspect::kTimbre, {{102, 1.0f}, {103, 1.0f}, {104, 1.0f}, {105, 1.0f}, {101, t0}}},
        {Aspect::kPitch, {{101, 1.0f}, {103, 1.0f}, {105, 1.0f}, {102, p30}, {104, p43}}},
        {Aspect::kEnvelope, {{101, 1.0f}, {102, 1.0f}, {104, 1.0f}, {105, 1.0f}, {103, e45}}},
        {Aspect::kKey, {{101, 1.0f}, {102, 1.0f}, {103, 1.0f}, {104, 1.0f}, {105, 1.0f}}},
        {Aspect::kTempo, {{101, 1.0f}, {102, 1.0f}, {103, 1.0f}, {104, 1.0f}, {105, 1.0f}}},
        {Aspect::kSubdivision, {{101, 1.0f}, {102, 1.0f}, {103, 1.0f}, {104, 1.0f}, {105, 1.0f}}},
    };
    for (const auto& c : cases) {
        // Limit 0 keeps every candidate, so the size check also shows that the target and id 106
        // are left out. Key, tempo and subdivision carry no timbre weights: their distances are 0
        // and the rows come back in index order.
        const auto ranked = rank_similar(index, 0, c.aspect, 0, std::nullopt);
        ASSERT_EQ(ranked.size(), c.expected.size()) << records::aspect_name(c.aspect);
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            EXPECT_EQ(index.ids[ranked[i].row], c.expected[i].first)
                << records::aspect_name(c.aspect) << " #" << i;
            EXPECT_EQ(ranked[i].score, c.expected[i].second)
                << records::aspect_name(c.aspect) << " #" << i;
        }
    }
    // The overall ranking's own numbers: 1 - 0.1380/0.5 etc.
    const auto overall = rank_similar(index, 0, Aspect::kOverall, 0, std::nullopt);
    EXPECT_NEAR(overall[1].score, 1.0 - std::sqrt(0.0190384611) / 0.5, 1e-6);
    EXPECT_NEAR(overall[4].score, 1.0 - std::sqrt(0.02 * 9) / 0.5, 1e-6);
}

TEST(RankSimilar, FiltersLimitsAndClamping) {
    const auto index = hand_index(kRows, 0.5f);
    // Source filter: only source 2 rows, in both forms.
    const auto by_source = rank_similar(index, 0, Aspect::kOverall, 0, 2);
    ASSERT_EQ(by_source.size(), 2u);
    EXPECT_EQ(index.ids[by_source[0].row], 103);
    const std::vector<float> zero(59, 0.0f);
    const auto vector_source = rank_similar_vector(index, zero, Aspect::kOverall, 0, 2);
    ASSERT_EQ(vector_source.size(), 2u);
    // The outside form has no group filter and excludes no row.
    const auto all = rank_similar_vector(index, zero, Aspect::kOverall, 0, std::nullopt);
    ASSERT_EQ(all.size(), 7u);
    // Ids 100 and 105 are both at distance 0 from the zero vector, so the lower row leads.
    EXPECT_EQ(index.ids[all[0].row], 100);
    EXPECT_EQ(index.ids[all[1].row], 105);
    EXPECT_EQ(all[0].score, 1.0f);
    // Limits: 2 keeps the two nearest (ties at the cut in row order); 5 of 2 keeps 2.
    const auto two = rank_similar(index, 0, Aspect::kTimbre, 2, std::nullopt);
    ASSERT_EQ(two.size(), 2u);
    // Four rows tie at distance 0 for timbre; 102 and 103 come first in the index.
    EXPECT_EQ(index.ids[two[0].row], 102);
    EXPECT_EQ(index.ids[two[1].row], 103);
    EXPECT_EQ(rank_similar(index, 0, Aspect::kOverall, 5, 2).size(), 2u);
    // The only row of its group has no candidates.
    EXPECT_TRUE(rank_similar(index, 6, Aspect::kOverall, 0, std::nullopt).empty());
    // Distances of at least the scale give 0; half the scale gives 0.5.
    const auto tight =
        hand_index({{1, 8, 1, {}}, {2, 8, 1, {{42, 10.0f}}}, {3, 8, 1, {{42, 1.0f}}}},
                   2.0f * std::sqrt(0.300000012f));
    // The scale is twice sqrt(0.3), the pitch distance of a z-value of 1 on dimension 42. Id 3
    // therefore gets 1 - 1/2 = 0.5, while id 2 with z 10 lies five scales away and its 1 - 5 is
    // raised to 0.
    const auto pitch = rank_similar(tight, 0, Aspect::kPitch, 0, std::nullopt);
    ASSERT_EQ(pitch.size(), 2u);
    EXPECT_EQ(pitch[0].score, 0.5f);
    EXPECT_EQ(pitch[1].score, 0.0f);
}

TEST(SimilarityLimit, DefaultAndClamp) {
    EXPECT_EQ(similarity_limit(std::nullopt), 40u);
    // An explicit 0 becomes the minimum of 1 here, whereas a limit of 0 passed to the ranking
    // functions keeps everything.
    EXPECT_EQ(similarity_limit(0), 1u);
    EXPECT_EQ(similarity_limit(1000), 200u);
    EXPECT_EQ(similarity_limit(7), 7u);
}

TEST(ScoredRows, LoadsInRankedOrderAndDropsDeletedSamples) {
    test::TempDir dir;
    auto db = db::testing::open_test_library(dir);
    ASSERT_TRUE(db);
    db::testing::exec(*db,
                      "INSERT INTO sources (id, path, name, added_at, online) VALUES "
                      "(1, '/lib', 'Lib', 1, 1);"
                      "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, "
                      "added_at) VALUES (101, 1, '/lib/a.wav', '', 'a', 'wav', 1, 1, 1), "
                      "(103, 1, '/lib/c.wav', '', 'c', 'wav', 1, 1, 1)");
    const auto index = hand_index(kRows, 0.5f);
    const auto ranked = rank_similar(index, 0, Aspect::kOverall, 0, std::nullopt);
    auto rows = scored_rows(*db, index, ranked);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].row.id, 101);
    // The ranking starts with 105, which has no sample row, so the first loaded row carries the
    // score of ranked[1]: similarities stay with their ids when entries drop out.
    EXPECT_EQ((*rows)[0].score, ranked[1].score);
    EXPECT_EQ((*rows)[1].row.id, 103);
    EXPECT_EQ((*rows)[1].score, ranked[2].score);
}

}  // namespace
}  // namespace vesk::sounds
