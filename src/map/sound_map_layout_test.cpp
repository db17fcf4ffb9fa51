/*
 * Runs the layout on synthetic indexes and checks what comes back against exact positions, the
 * index itself and repeated runs. Tests build an index with index_of and pass it to layout, which
 * starts a worker pool for that one call and hands back the MapLayout. Where positions must be
 * predictable, a hand-made previous layout supplies the landmarks, so the checks bear on how
 * points are placed and normalised. The limits of warm_start and the hash order of
 * choose_landmark_rows are tested by calling them directly.
 */
#include "map/sound_map_layout.hpp"

#include <bit>
#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "map/map_points.hpp"
#include "map/splitmix.hpp"
#include "test_support/map_index.hpp"

namespace vesk::map {
namespace {

using records::Aspect;

// The stamp 42 given to the index has to come back in the layout, which TinyMaps checks.
sounds::SimilarityIndex index_of(std::size_t n, bool mixed = false) {
    return sounds::build_similarity_index(testing::synthetic_rows(n, 1, mixed), 42);
}

// A pool per call lets tests compare worker counts. A failed layout is recorded as a test failure
// and becomes an empty MapLayout, because the failed result holds no value to return.
MapLayout layout(const sounds::SimilarityIndex& index, std::optional<std::uint8_t> kind = {},
                 std::shared_ptr<const MapLayout> previous = nullptr, std::size_t workers = 4,
                 Aspect aspect = Aspect::kOverall) {
    LayoutWorkers w(workers);
    auto out = layout_sound_map(index, kind, aspect, std::move(previous), 9, w);
    EXPECT_TRUE(out) << out.error().message;
    return out ? *out : MapLayout{};
}

// A previous layout whose landmarks are the given rows of the index at fixed positions.
std::shared_ptr<const MapLayout> previous_with_landmarks(const sounds::SimilarityIndex& index,
                                                         std::size_t landmarks,
                                                         std::size_t points) {
    auto prev = std::make_shared<MapLayout>();
    // The ids stay zero: the previous layout is judged by how many points it had, so only the
    // count is set.
    prev->ids.resize(points);
    for (std::size_t j = 0; j < landmarks; ++j) {
        // Spreads the landmarks evenly over the rows, and needs at least as many rows as
        // landmarks. With 400 rows and 20 landmarks the step is 20, giving rows 0, 20, 40 up to
        // 380.
        const std::size_t row = j * (index.size() / landmarks);
        prev->landmark_ids.push_back(index.ids[row]);
        // A grid five wide: j / 5 is an integer division, so j = 7 lands in column 2 of the second
        // line, at x = 0 and y = -0.3.
        prev->landmark_positions.push_back(
            {static_cast<float>(j % 5) - 2.0f, static_cast<float>(j / 5) * 0.7f - 1.0f});
    }
    return prev;
}

// The size check leaves this helper before the loop could index past the shorter list; the calling
// test goes on.
void expect_same_labels(const std::vector<records::MapLabel>& a,
                        const std::vector<records::MapLabel>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].group, b[i].group);
        EXPECT_EQ(a[i].count, b[i].count);
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
    }
}

// Compares the bits because float equality would let 0.0 pass for -0.0 and would reject equal
// NaNs.
void expect_bit_identical(const std::vector<Point2>& a, const std::vector<Point2>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i].x), std::bit_cast<std::uint32_t>(b[i].x)) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i].y), std::bit_cast<std::uint32_t>(b[i].y)) << i;
    }
}

TEST(SoundMapLayout, TinyMaps) {
    const auto none = layout(index_of(0));
    EXPECT_TRUE(none.ids.empty());
    EXPECT_TRUE(none.landmark_ids.empty());
    EXPECT_TRUE(none.labels.empty());
    EXPECT_EQ(none.stamp, 42u);
    EXPECT_EQ(none.generation, 9u);

    const auto one = layout(index_of(1));
    ASSERT_EQ(one.positions.size(), 1u);
    // A single point has no extent to scale by and goes to the centre, while its landmark keeps
    // the raw position on the circle.
    EXPECT_EQ(one.positions[0], (Point2{0.5f, 0.5f}));
    EXPECT_EQ(one.landmark_positions[0], (Point2{1.0f, 0.0f}));

    const auto two = layout(index_of(2));
    ASSERT_EQ(two.positions.size(), 2u);
    // The two landmarks lie opposite each other on the circle, at x = 1 and x = -1, so x fills the
    // square and y stays in the middle. The y values are compared loosely, as rounding can leave
    // them slightly off zero.
    EXPECT_EQ(two.positions[0].x, 1.0f);
    EXPECT_NEAR(two.positions[0].y, 0.5f, 1e-6);
    EXPECT_EQ(two.positions[1].x, 0.0f);
    EXPECT_NEAR(two.positions[1].y, 0.5f, 1e-6);

    const auto seven = layout(index_of(7));
    for (const auto& p : seven.landmark_positions)
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-6);  // the circle
    const auto eight = layout(index_of(8));
    ASSERT_EQ(eight.landmark_positions.size(), 8u);
    // Eight points are enough for a real embedding, so the first landmark no longer has to lie at
    // distance 1 from the origin.
    EXPECT_GT(
        std::abs(std::hypot(eight.landmark_positions[0].x, eight.landmark_positions[0].y) - 1.0),
        1e-3);
}

TEST(SoundMapLayout, KindFilterAttributesAndLabels) {
    const auto index = index_of(300, true);
    const auto loops = layout(index, std::uint8_t{1});
    ASSERT_EQ(loops.ids.size(), 150u);
    for (std::size_t i = 0; i < loops.ids.size(); ++i) {
        // Filtering renumbers the points, so each one is traced back to its index row by id before
        // kinds and attributes are compared.
        const std::size_t row = *index.row_of_id.find(loops.ids[i]);
        EXPECT_EQ(index.kinds[row], 1);
        EXPECT_EQ(loops.attributes[i], point_attributes(index, row));
        EXPECT_GE(loops.positions[i].x, 0.0f);
        EXPECT_LE(loops.positions[i].y, 1.0f);
    }
    EXPECT_EQ(loops.kind_filter, std::uint8_t{1});
    EXPECT_EQ(loops.landmark_ids.size(), 150u);
    // Labels must follow from the final, normalised positions, so selecting them again from the
    // output gives the same list.
    expect_same_labels(loops.labels, select_map_labels(loops.positions, loops.attributes));
    EXPECT_FALSE(loops.labels.empty());
}

TEST(SoundMapLayout, BitIdenticalFor1And4And16Workers) {
    // 300 points: the embedding and its phases run on workers.
    const auto index = index_of(300);
    const auto base = layout(index, {}, nullptr, 1);
    for (const std::size_t w : {4u, 16u}) {
        const auto other = layout(index, {}, nullptr, w);
        expect_bit_identical(base.positions, other.positions);
        expect_bit_identical(base.landmark_positions, other.landmark_positions);
        expect_same_labels(base.labels, other.labels);
    }
    // 700 points placed by the kernel among 20 warm-start landmarks.
    const auto big = index_of(700);
    const auto prev = previous_with_landmarks(big, 20, 700);
    const auto placed = layout(big, {}, prev, 1);
    for (const std::size_t w : {4u, 16u})
        expect_bit_identical(placed.positions, layout(big, {}, prev, w).positions);
}

TEST(SoundMapLayout, WarmStartKeepsLandmarksAndUnchangedPointsInPlace) {
    auto rows = testing::synthetic_rows(400);
    const auto index = sounds::build_similarity_index(rows, 1);
    const auto prev = previous_with_landmarks(index, 20, 400);
    const auto first = layout(index, {}, prev);
    // Landmarks are carried over with their raw coordinates, not the normalised ones, so that the
    // next layout can start from them again.
    EXPECT_EQ(first.landmark_ids, prev->landmark_ids);
    EXPECT_EQ(first.landmark_positions, prev->landmark_positions);

    // Move one point that sits near the middle onto another middle point's features.
    std::size_t moved = 0;
    std::size_t onto = 0;
    for (std::size_t i = 0; i < first.positions.size(); ++i) {
        const auto p = first.positions[i];
        // A point near the middle does not set the trimmed range, so moving it leaves the scaling
        // of all other points unchanged.
        const bool middle = std::abs(p.x - 0.5f) < 0.15f && std::abs(p.y - 0.5f) < 0.15f;
        const bool landmark =
            std::find(prev->landmark_ids.begin(), prev->landmark_ids.end(), first.ids[i])
            != prev->landmark_ids.end();
        if (middle && !landmark) {
            // Zero can mean "not found yet" because row 0 is itself a landmark and never
            // qualifies.
            if (moved == 0)
                moved = i;
            else if (onto == 0)
                onto = i;
        }
    }
    ASSERT_NE(onto, 0u);
    rows[moved].features = rows[onto].features;
    // Standardising against new statistics would move everything; keep them by building
    // from the changed z-rows directly.
    auto changed = sounds::build_similarity_index(testing::synthetic_rows(400), 2);
    // Overwrites one whole standardised row, so the two points have equal features but keep their
    // own ids.
    std::copy_n(sounds::matrix_row(changed, onto).begin(), sounds::kIndexDims,
                changed.matrix.begin() + static_cast<std::ptrdiff_t>(moved * sounds::kIndexDims));
    const auto second = layout(changed, {}, std::make_shared<MapLayout>(first));
    EXPECT_EQ(second.landmark_positions, first.landmark_positions);
    EXPECT_NE(second.positions[moved], first.positions[moved]);
    for (std::size_t i = 0; i < first.positions.size(); ++i) {
        if (i != moved) {
            ASSERT_EQ(second.positions[i], first.positions[i]) << i;
        }
    }
    // Identical feature rows with different ids land apart.
    EXPECT_NE(second.positions[moved], second.positions[onto]);
}

TEST(SoundMapLayout, WarmStartBounds) {
    const auto index = index_of(2000);
    auto prev = [&](std::size_t points, std::size_t landmarks, std::size_t gone) {
        auto p = std::make_shared<MapLayout>();
        p->ids.resize(points);
        for (std::size_t j = 0; j < landmarks; ++j) {
            // Missing landmarks get negative ids, which the index is not expected to hold; the
            // extra -1 makes the first one -1 instead of 0.
            p->landmark_ids.push_back(j < gone ? -static_cast<std::int64_t>(j) - 1 : index.ids[j]);
            p->landmark_positions.push_back({0, 0});
        }
        return p;
    };
    struct Case {
        std::size_t prev_points, landmarks, gone, points;
        bool warm;
    };
    // The point count may change by a tenth of the previous one: from 1000, both 900 and 1100
    // pass, 899 and 1101 do not. Likewise 200 of 2000 landmarks may be gone, but not 201.
    const Case cases[] = {
        {1000, 10, 0, 1100, true}, {1000, 10, 0, 1101, false},    {1000, 10, 0, 900, true},
        {1000, 10, 0, 899, false}, {2000, 2000, 200, 2000, true}, {2000, 2000, 201, 2000, false},
        {0, 10, 0, 1, true},       {0, 10, 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto w = warm_start(index, *prev(c.prev_points, c.landmarks, c.gone), c.points);
        EXPECT_EQ(w.has_value(), c.warm) << c.prev_points << " " << c.gone << " " << c.points;
        if (w) {
            EXPECT_EQ(w->ids.size(), c.landmarks - c.gone);
        }
    }
}

TEST(SoundMapLayout, LandmarkChoiceByHash) {
    const auto index = index_of(2001);
    std::vector<std::size_t> rows(2001);
    std::iota(rows.begin(), rows.end(), 0);
    const auto chosen = choose_landmark_rows(index, rows);
    ASSERT_EQ(chosen.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
    std::size_t left_out = 0;
    // With 2001 rows exactly one is left out, and the binary search relies on the order checked
    // above.
    for (std::size_t r = 0; r < 2001; ++r) {
        if (!std::binary_search(chosen.begin(), chosen.end(), r))
            left_out = r;
    }
    // The comparison can be strict because splitmix64 maps distinct ids to distinct hashes.
    for (const std::size_t r : chosen)
        EXPECT_LT(splitmix64(static_cast<std::uint64_t>(index.ids[r])),
                  splitmix64(static_cast<std::uint64_t>(index.ids[left_out])));
}

TEST(SoundMapLayout, OutlierIsClampedAndTempoAspectUsesThePlainMean) {
    const auto index = index_of(200);
    auto prev = std::make_shared<MapLayout>();
    prev->ids.resize(200);
    for (std::size_t j = 0; j < 200; ++j) {
        prev->landmark_ids.push_back(index.ids[j]);
        // Landmark 7 is the outlier; the others form a grid from 0 to 1, 14 to a line. Half a
        // percent of 200 points is one per side, enough to trim it from the range.
        prev->landmark_positions.push_back(j == 7 ? Point2{1000.0f, 1000.0f}
                                                  : Point2{static_cast<float>(j % 14) / 13.0f,
                                                           static_cast<float>(j / 14) / 14.0f});
    }
    const auto out = layout(index, {}, prev);
    EXPECT_EQ(out.positions[7], (Point2{1.0f, 1.0f}));
    EXPECT_LT(out.positions[0].x, 0.05f);  // the rest still fills the square
    EXPECT_GT(out.positions[13].x, 0.9f);

    // Empty weighted rows: every point sits at the plain mean of six landmarks plus its
    // scatter, the same for every point but the offset.
    const auto few = previous_with_landmarks(index, 10, 200);
    const auto tempo = layout(index, {}, few, 4, Aspect::kTempo);
    EXPECT_EQ(tempo.aspect, Aspect::kTempo);
    ASSERT_EQ(tempo.positions.size(), 200u);
    // With 10 landmarks in 200 rows, every twentieth row is one, so rows 1 and 2 are ordinary
    // points that only their scatter can separate.
    EXPECT_NE(tempo.positions[1], tempo.positions[2]);
}

}  // namespace
}  // namespace vesk::map
