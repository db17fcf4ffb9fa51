/*
 * Checks the similarity index on small hand-made libraries whose means, deviations and distances
 * can be worked out on paper. The weight and category tables come first, because later tests take
 * their expected distances from the weights. The build tests then follow rows through
 * standardising, clamping and the sampled scales, and the last tests cover single vectors and
 * aspect rows. Exact equality is used where the expected value goes through the same float steps;
 * a tolerance appears where sums are rounded differently.
 */
#include "sounds/similarity_index.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

namespace vesk::sounds {
namespace {

using records::Aspect;

// Every feature gets the same value, so a dimension has zero variance across rows built with one
// fill until a test overwrites it. That isolates the dimension under test.
FeatureRow feature_row(std::int64_t id, float fill, std::optional<std::string> category = {}) {
    FeatureRow r;
    r.id = id;
    r.features.fill(fill);
    r.category = std::move(category);
    return r;
}

TEST(AspectWeights, AreTheTableConstantsAndEachAspectAddsUpToOne) {
    struct Case {
        Aspect aspect;
        std::size_t dim;
        std::uint32_t bits;  // of the nine-digit constant
    };
    // Comparing bit patterns makes a constant that is off by one unit in the last place fail. The
    // zero entries also pin down positive zero, just past timbre's last dimension and well before
    // envelope's first.
    const Case cases[] = {
        {Aspect::kOverall, 0, std::bit_cast<std::uint32_t>(0.0190384611f)},
        {Aspect::kOverall, 42, std::bit_cast<std::uint32_t>(0.0600000024f)},
        {Aspect::kTimbre, 29, std::bit_cast<std::uint32_t>(0.075000003f)},
        {Aspect::kPitch, 41, std::bit_cast<std::uint32_t>(0.0416666679f)},
        {Aspect::kPitch, 44, std::bit_cast<std::uint32_t>(0.100000001f)},
        {Aspect::kEnvelope, 57, std::bit_cast<std::uint32_t>(0.0562499985f)},
        {Aspect::kEnvelope, 58, std::bit_cast<std::uint32_t>(0.150000006f)},
        {Aspect::kTimbre, 30, 0},
        {Aspect::kEnvelope, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(aspect_weights(c.aspect)[c.dim]), c.bits) << c.dim;
    for (const Aspect a : {Aspect::kOverall, Aspect::kTimbre, Aspect::kPitch, Aspect::kEnvelope}) {
        const auto& w = aspect_weights(a);
        // The start value 0.0 makes the sum run in double, so the tolerance only has to absorb the
        // rounding of the float constants themselves.
        EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-6);
    }
    for (const Aspect a : {Aspect::kKey, Aspect::kTempo, Aspect::kSubdivision}) {
        for (const float w : aspect_weights(a))
            EXPECT_EQ(w, 0.0f);
    }
    // The three partial aspects split the overall dimensions between them: 30 + 15 + 14 = 59.
    EXPECT_EQ(aspect_row_length(Aspect::kOverall), 59u);
    EXPECT_EQ(aspect_row_length(Aspect::kTimbre), 30u);
    EXPECT_EQ(aspect_row_length(Aspect::kPitch), 15u);
    EXPECT_EQ(aspect_row_length(Aspect::kEnvelope), 14u);
    EXPECT_EQ(aspect_row_length(Aspect::kTempo), 0u);
}

TEST(CategoryIndex, ExactCaseSensitiveTable) {
    const std::pair<std::optional<std::string_view>, int> cases[] = {
        {"Kick", 0}, {"Clap", 1},  {"Snare", 1},   {"Hat", 2},        {"Drums", 3},
        {"Bass", 4}, {"Pad", 5},   {"Strings", 5}, {"Vocal", 6},      {"FX", 7},
        {"kick", 8}, {"Kicks", 8}, {"", 8},        {std::nullopt, 8},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(category_index_from_name(name), code) << name.value_or("(none)");
}

TEST(BuildSimilarityIndex, EmptyAndSingleRow) {
    const auto empty = build_similarity_index({}, 7);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.key, 7u);
    EXPECT_TRUE(empty.row_of_id.empty());
    for (std::size_t d = 0; d < kIndexDims; ++d) {
        EXPECT_EQ(empty.means[d], 0.0f);
        EXPECT_EQ(empty.deviations[d], 1.0f);
    }
    EXPECT_EQ(empty.scales, (std::array<float, 4>{1, 1, 1, 1}));

    // A lone row is its own mean and has variance 0, which is replaced by deviation 1, so each z
    // is (3 - 3) / 1 = 0. No pair of different rows can be drawn, so the scales keep their default
    // of 1.
    const auto one = build_similarity_index({feature_row(5, 3.0f, "FX")}, 0);
    ASSERT_EQ(one.size(), 1u);
    for (const float z : matrix_row(one, 0))
        EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(one.scales, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(one.categories[0], 7);
    EXPECT_EQ(one.row_of_id.find(5), 0u);
    EXPECT_FALSE(one.row_of_id.find(6));
}

TEST(BuildSimilarityIndex, StatisticsZScoresAndPerRowFields) {
    std::vector<FeatureRow> rows{feature_row(10, 0.0f, "Kick"), feature_row(20, 0.0f),
                                 feature_row(30, 0.0f, "Bass")};
    // Dimension 1: 1, 2, 3 (mean 2, deviation sqrt(2/3)); dimension 2: NaN in row 0;
    // dimension 3: a far outlier clamps; dimension 0 stays constant.
    rows[0].features[1] = 1.0f;
    rows[1].features[1] = 2.0f;
    rows[2].features[1] = 3.0f;
    rows[0].features[2] = NAN;
    rows[1].features[2] = 4.0f;
    rows[2].features[2] = 8.0f;
    rows[0].features[59] = 1200.0f;
    rows[2].features[60] = -12.0f;
    std::vector<FeatureRow> many(50, feature_row(0, 0.0f));
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].id = static_cast<std::int64_t>(i);
    // Mean 1000 / 50 = 20, variance (49 * 20^2 + 980^2) / 50 = 19600, deviation 140. The outlier's
    // z is 980 / 140 = 7, just beyond the clamp at 6.
    many[49].features[3] = 1000.0f;

    const auto index = build_similarity_index(rows, 3);
    EXPECT_EQ(index.means[1], 2.0f);
    // The variance divides by the row count, not by one less: (1 + 0 + 1) / 3. The root is taken
    // in double and narrowed once, which the exact comparison depends on.
    EXPECT_EQ(index.deviations[1], static_cast<float>(std::sqrt(2.0 / 3.0)));
    EXPECT_EQ(index.deviations[0], 1.0f);  // variance 0
    EXPECT_EQ(index.means[2], 6.0f);       // from the finite values only
    // The finite values 4 and 8 lie 2 either side of their mean 6. The NaN row counts in neither
    // statistic and gets z 0, as if it sat on the mean.
    EXPECT_EQ(index.deviations[2], 2.0f);
    EXPECT_EQ(matrix_row(index, 0)[2], 0.0f);
    EXPECT_EQ(matrix_row(index, 2)[1], (3.0f - 2.0f) / index.deviations[1]);
    EXPECT_EQ(matrix_row(index, 1)[2], -1.0f);
    EXPECT_EQ(index.ids, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(index.categories, (std::vector<std::uint8_t>{0, 8, 4}));
    EXPECT_EQ(index.centroids[0], 1200.0f);
    EXPECT_EQ(index.levels[2], -12.0f);
    EXPECT_EQ(index.row_of_id.find(30), 2u);

    const auto clamped = build_similarity_index(many, 0);
    EXPECT_EQ(matrix_row(clamped, 49)[3], 6.0f);
    // Equal rows except one: most drawn pairs are identical, the median is 0 -> 0.001.
    for (const float s : clamped.scales)
        EXPECT_EQ(s, 0.001f);
}

TEST(BuildSimilarityIndex, ScalesAreTheUpperMedianOfTheDrawnPairs) {
    // Two rows: four draws; the pairs drawn and the distance they give are fixed.
    std::vector<FeatureRow> rows{feature_row(1, 0.0f), feature_row(2, 0.0f)};
    rows[1].features[0] = 2.0f;  // z: -1 and 1 on dimension 0
    const auto index = build_similarity_index(rows, 0);
    // The loop replays the builder's draws, so this start state and the two steps per draw must
    // match the builder's. A draw that picks the same row twice yields no distance.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::size_t yielded = 0;
    for (int draw = 0; draw < 4; ++draw) {
        s = xorshift_step(s);
        const auto i = s % 2;
        s = xorshift_step(s);
        yielded += (i != s % 2) ? 1 : 0;
    }
    // The z-values differ by 2, so the distance is sqrt(0.0190 * 2^2), about 0.276. Each pair that
    // counts gives this same distance, so the median doesn't depend on how many there were.
    const float overall = std::sqrt(aspect_weights(Aspect::kOverall)[0] * 4.0f);
    EXPECT_EQ(index.scales[0], yielded == 0 ? 1.0f : overall);
    EXPECT_EQ(index.scales[2], yielded == 0 ? 1.0f : 0.001f);  // pitch ignores dimension 0

    // Rows drawn at random from a spread library: the scale lies inside the distances.
    std::vector<FeatureRow> spread;
    for (int i = 0; i < 200; ++i) {
        auto r = feature_row(i, 0.0f);
        // 37 and 17 share no factor, so each dimension runs through all of 0 to 16 as i grows and
        // none is constant. With unit variance and weights adding up to 1, the squared distance of
        // a random pair averages about 2, well within the loose bounds below.
        for (std::size_t d = 0; d < 59; ++d)
            r.features[d] = static_cast<float>((i * 37 + static_cast<int>(d) * 11) % 17);
        spread.push_back(r);
    }
    const auto big = build_similarity_index(spread, 0);
    for (const float scale : big.scales) {
        EXPECT_GT(scale, 0.1f);
        EXPECT_LT(scale, 10.0f);
    }
}

TEST(ZscoreVector, MissingAndNonFiniteGiveZero) {
    std::array<float, 59> means{};
    std::array<float, 59> devs{};
    devs.fill(2.0f);
    means[0] = 1.0f;
    // Only three values for 59 dimensions: (5 - 1) / 2 = 2 passes unchanged, infinity becomes 0
    // rather than being clamped to 6, 100 / 2 = 50 is clamped, and the rest count as missing.
    const std::vector<float> short_vector{5.0f, INFINITY, 100.0f};
    const auto z = zscore_vector(short_vector, means, devs, 0, 59);
    ASSERT_EQ(z.size(), 59u);
    EXPECT_EQ(z[0], 2.0f);
    EXPECT_EQ(z[1], 0.0f);
    EXPECT_EQ(z[2], 6.0f);
    EXPECT_EQ(z[3], 0.0f);
}

TEST(AspectRow, HoldsRootWeightedValuesOfTheAspectsDimensions) {
    std::vector<FeatureRow> rows{feature_row(1, 0.0f), feature_row(2, 0.0f)};
    for (std::size_t d = 0; d < 59; ++d)
        rows[1].features[d] = 2.0f;  // every z is -1 or 1
    const auto index = build_similarity_index(rows, 0);
    const auto pitch = aspect_row(index, 1, Aspect::kPitch);
    ASSERT_EQ(pitch.size(), 15u);
    // Row 1 has z = 1 throughout, so what remains is the root of the weight. Pitch starts at
    // dimension 30, so element k belongs to dimension 30 + k.
    EXPECT_EQ(pitch[0], std::sqrt(aspect_weights(Aspect::kPitch)[30]));
    EXPECT_EQ(pitch[12], std::sqrt(aspect_weights(Aspect::kPitch)[42]));
    EXPECT_TRUE(aspect_row(index, 0, Aspect::kSubdivision).empty());
    // Plain distance of aspect rows = weighted distance.
    const auto a = aspect_row(index, 0, Aspect::kOverall);
    const auto b = aspect_row(index, 1, Aspect::kOverall);
    // Each pair of z-values differs by 2 and the weights add up to 1, so both sides come to about
    // 2. They differ slightly because this sum accumulates in double.
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    EXPECT_NEAR(std::sqrt(sum),
                weighted_distance(matrix_row(index, 0), matrix_row(index, 1),
                                  aspect_weights(Aspect::kOverall)),
                1e-5);
}

}  // namespace
}  // namespace vesk::sounds
