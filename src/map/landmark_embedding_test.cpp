/*
 * Exercises the landmark embedding from its parameter tables up to finished layouts. The tests
 * after the parameter tables build a similarity index from synthetic rows, flatten one aspect of
 * it with weighted() and feed the result to the stage under test: affinity calibration and
 * symmetrising, single iterations on a live state, or embed_landmarks as a whole. The last one
 * demands equal bits, not just close values, across worker counts.
 */
#include "map/landmark_embedding.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "test_support/map_index.hpp"

namespace vesk::map {
namespace {

using records::Aspect;

// Concatenates the aspect rows in index order, so row r starts at values[r * dims]; the neighbour
// indices and layout positions checked below are therefore index row numbers.
WeightedRows weighted(const sounds::SimilarityIndex& index, Aspect aspect) {
    WeightedRows rows;
    rows.count = index.size();
    rows.dims = sounds::aspect_row_length(aspect);
    for (std::size_t r = 0; r < index.size(); ++r) {
        const auto row = sounds::aspect_row(index, r, aspect);
        rows.values.insert(rows.values.end(), row.begin(), row.end());
    }
    return rows;
}

TEST(LandmarkEmbedding, ParameterTables) {
    struct Case {
        std::size_t l;
        float perplexity;
        std::size_t k;
        float eta;
    };
    // The sizes straddle each switch. Up to 91 landmarks the neighbours are l - 1 and the
    // perplexity a third of that (8 gives 7 and 7/3, 91 gives 90 and 30); from there both stay
    // put. The learning rate is 50 until l / 12 exceeds it, first at 601.
    const Case cases[] = {{8, 7.0f / 3.0f, 7, 50.0f},       {91, 30.0f, 90, 50.0f},
                          {92, 30.0f, 90, 50.0f},           {600, 30.0f, 90, 50.0f},
                          {601, 30.0f, 90, 601.0f / 12.0f}, {2000, 30.0f, 90, 2000.0f / 12.0f}};
    for (const auto& c : cases) {
        const auto p = embedding_params(c.l);
        EXPECT_EQ(p.perplexity, c.perplexity) << c.l;
        EXPECT_EQ(p.neighbours, c.k) << c.l;
        EXPECT_EQ(p.learning_rate, c.eta) << c.l;
    }
    // Iteration 199 is the last with strong exaggeration and low momentum; both change together at
    // 200.
    EXPECT_EQ(exaggeration_at(199), 12.0f);
    EXPECT_EQ(momentum_at(199), 0.5f);
    EXPECT_EQ(exaggeration_at(200), 1.0f);
    EXPECT_EQ(momentum_at(200), 0.8f);
}

TEST(LandmarkEmbedding, AffinitiesAreCalibratedAndSymmetric) {
    // 120 rows are more than 91, so each landmark keeps 90 neighbours out of 119 candidates
    // instead of simply taking all the others.
    const auto index = sounds::build_similarity_index(testing::synthetic_rows(120), 0);
    const auto rows = weighted(index, Aspect::kOverall);
    const auto params = embedding_params(rows.count);
    std::vector<std::vector<Neighbour>> conditional;
    for (std::size_t i = 0; i < rows.count; ++i) {
        conditional.push_back(calibrate_affinities(rows, i, params));
        ASSERT_EQ(conditional.back().size(), 90u);
        double sum = 0;
        for (const auto& n : conditional.back()) {
            EXPECT_NE(n.index, i);
            sum += n.affinity;
        }
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
    // Being a neighbour is not mutual: j can be among the 90 nearest of i without the reverse. The
    // symmetrised lists must hold both directions anyway, so a list may grow beyond 90 entries.
    const auto p = symmetrise_affinities(conditional);
    double total = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Strictly ascending indices also rule out a neighbour listed twice.
        for (std::size_t a = 1; a < p[i].size(); ++a)
            EXPECT_LT(p[i][a - 1].index, p[i][a].index);
        for (const auto& [j, v] : p[i]) {
            total += v;
            const auto& back = p[j];
            const auto it = std::find_if(back.begin(), back.end(),
                                         [i](const Neighbour& n) { return n.index == i; });
            ASSERT_NE(it, back.end());
            // Exact equality is intended: both directions must carry the very same float, not two
            // separately rounded ones.
            EXPECT_EQ(it->affinity, v);
        }
    }
    // The 120 conditional lists sum to about 120, and adding their transpose makes 240; a total of
    // 1 fits a division by 2 * 120.
    EXPECT_NEAR(total, 1.0, 1e-3);
}

TEST(LandmarkEmbedding, GainsMomentumAndCentring) {
    const auto index = sounds::build_similarity_index(testing::synthetic_rows(40), 0);
    LayoutWorkers workers(1);
    auto state = start_embedding(weighted(index, Aspect::kTimbre), workers);
    ASSERT_TRUE(state);
    // Run on its own so that the gains can be read after exactly one update; further iterations
    // would compound the factors.
    ASSERT_TRUE(embedding_iteration(*state, 0, workers));
    for (std::size_t i = 0; i < 40; ++i) {
        // Velocity was 0: a positive gradient (now a negative velocity) grew its gain.
        for (const auto& [gain, velocity] : {std::pair{state->gains[i].x, state->velocities[i].x},
                                             std::pair{state->gains[i].y, state->velocities[i].y}})
            EXPECT_EQ(gain, velocity < 0.0f ? 1.2f : 0.8f);
    }
    // Starts at 1 because iteration 0 has already been applied to this state.
    for (std::size_t t = 1; t < kEmbeddingIterations; ++t) {
        ASSERT_TRUE(embedding_iteration(*state, t, workers));
        double mx = 0;
        double my = 0;
        for (const auto& p : state->positions) {
            mx += p.x;
            my += p.y;
        }
        // The mean is checked after each step, since a small drift per iteration could otherwise
        // add up unnoticed until the end.
        ASSERT_NEAR(mx / 40, 0.0, 1e-4) << t;
        ASSERT_NEAR(my / 40, 0.0, 1e-4) << t;
        for (const auto& g : state->gains) {
            ASSERT_GE(g.x, 0.01f);
            ASSERT_GE(g.y, 0.01f);
        }
    }
}

TEST(LandmarkEmbedding, IdenticalRowsStartApartAndStayApart) {
    auto rows_in = testing::synthetic_rows(12);
    // Equal features put landmarks 0 and 5 at distance zero. If they also started on the same
    // spot, the attraction and repulsion between them would vanish and nothing would part them, so
    // the start itself must differ.
    rows_in[5].features = rows_in[0].features;
    const auto index = sounds::build_similarity_index(rows_in, 0);
    const auto rows = weighted(index, Aspect::kOverall);
    const auto start = initial_layout(rows);
    EXPECT_NE(start[0], start[5]);
    LayoutWorkers workers(1);
    auto out = embed_landmarks(rows, workers);
    ASSERT_TRUE(out);
    EXPECT_NE((*out)[0], (*out)[5]);
    // Empty rows start on the fixed curve (scaled).
    WeightedRows empty;
    // Only the count is set, so there are no feature values from which a start could be derived.
    empty.count = 9;
    const auto curve = initial_layout(empty);
    // The quotient cancels the common scale and leaves the curve itself: cos(3.4) / sin(1) is
    // about -1.149.
    EXPECT_NEAR(curve[2].y / curve[1].x, std::cos(3.4f) / std::sin(1.0f), 1e-4);
}

TEST(LandmarkEmbedding, BitIdenticalForAnyWorkerCount) {
    // 300 landmarks are above kInlineBelow, so phases over them are really split: into chunks of
    // 75 for 4 workers and of 19 for 16.
    const auto index = sounds::build_similarity_index(testing::synthetic_rows(300), 0);
    const auto rows = weighted(index, Aspect::kOverall);
    std::vector<std::vector<Point2>> results;
    for (const std::size_t w : {1u, 4u, 16u}) {
        LayoutWorkers workers(w);
        auto out = embed_landmarks(rows, workers);
        ASSERT_TRUE(out);
        results.push_back(*out);
    }
    for (std::size_t i = 0; i < 300; ++i) {
        for (std::size_t r = 1; r < results.size(); ++r) {
            // Bits are compared because == would accept -0 for +0 and would reject two identical
            // NaNs.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(results[r][i].x),
                      std::bit_cast<std::uint32_t>(results[0][i].x));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(results[r][i].y),
                      std::bit_cast<std::uint32_t>(results[0][i].y));
        }
    }
    // The repulsion computed eight landmarks at a time equals the one-by-one form.
    std::vector<RepulsionTerm> side_by_side(297);
    // Starting at 3 gives 297 landmarks, 37 groups of eight and one left over, so an unaligned
    // start and a remainder are both covered. Results are stored relative to the start, hence i -
    // 3 below.
    repulsion_range(results[0], 3, 300, side_by_side.data());
    for (std::size_t i = 3; i < 300; ++i) {
        const auto one = repulsion_terms(results[0], i);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(side_by_side[i - 3].rx),
                  std::bit_cast<std::uint32_t>(one.rx));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(side_by_side[i - 3].ry),
                  std::bit_cast<std::uint32_t>(one.ry));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(side_by_side[i - 3].z),
                  std::bit_cast<std::uint64_t>(one.z));
    }
}

}  // namespace
}  // namespace vesk::map
