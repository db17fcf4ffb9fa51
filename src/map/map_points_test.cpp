/*
 * Pins the attribute bytes, the label selection and the packed record format to values worked out
 * by hand. The inputs sit on the edges where a change in rounding, a threshold or a tie rule would
 * show. Attributes are tested through a minimal index, labels and records through plain vectors.
 */
#include "map/map_points.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "base/base64.hpp"

namespace vesk::map {
namespace {

// Fills just the three columns that point_attributes reads; the fixed category 3 must come back as
// the first byte.
sounds::SimilarityIndex attribute_index(
    const std::vector<std::pair<float, float>>& centroid_level) {
    sounds::SimilarityIndex index;
    for (const auto& [c, l] : centroid_level) {
        index.categories.push_back(3);
        index.centroids.push_back(c);
        index.levels.push_back(l);
    }
    return index;
}

TEST(PointAttributes, BrightnessAndLoudnessBytes) {
    // 1095 and 1100 Hz lie on either side of the middle of the log scale: 127.47 rounds to 127 and
    // 127.77 to 128. A level of -30 dB gives 127.5, which rounds up to 128, and -45 dB gives
    // 63.75, so 64.
    const std::vector<std::pair<float, float>> values{
        {150.0f, -60.0f}, {8000.0f, -30.0f}, {1100.0f, 0.0f}, {1095.0f, 6.0f},
        {0.0f, NAN},      {-5.0f, -100.0f},  {NAN, INFINITY}, {20000.0f, -45.0f}};
    const std::vector<PointAttributes> expected{{3, 0, 0},     {3, 255, 128}, {3, 128, 255},
                                                {3, 127, 255}, {3, 0, 0},     {3, 0, 0},
                                                {3, 0, 0},     {3, 255, 64}};
    const auto index = attribute_index(values);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(point_attributes(index, i), expected[i]) << i;
}

std::vector<Point2> cluster(std::size_t n, Point2 at) {
    return std::vector<Point2>(n, at);
}

TEST(SelectMapLabels, ThresholdDensestWindowAndTies) {
    struct Case {
        const char* what;
        std::size_t total_points;  // filler points of category 8 make up the rest
        std::size_t category_points;
        bool labelled;
    };
    const Case cases[] = {
        {"1000 points need 6", 1000, 6, true},       {"one fewer", 1000, 5, false},
        {"2000 points need 10", 2000, 10, true},     {"2000 points, 9", 2000, 9, false},
        {"1399 points still need 6", 1399, 6, true},
    };
    for (const auto& c : cases) {
        std::vector<Point2> pos = cluster(c.category_points, {0.2f, 0.3f});
        std::vector<PointAttributes> attr(c.category_points, PointAttributes{4, 0, 0});
        // resize keeps the category's points and appends filler, which raises n and with it the
        // threshold without adding to category 4.
        pos.resize(c.total_points, Point2{0.5f, 0.5f});
        attr.resize(c.total_points, PointAttributes{8, 0, 0});
        const auto labels = select_map_labels(pos, attr);
        ASSERT_EQ(labels.size(), c.labelled ? 1u : 0u) << c.what;  // never category 8
        if (c.labelled) {
            EXPECT_EQ(labels[0].group, 4);
            EXPECT_EQ(labels[0].count, c.category_points);
        }
    }

    // Two equally dense clusters of category 1; the later cell (larger y) wins, and the
    // count is the whole category. Category 0 is labelled first.
    std::vector<Point2> pos = cluster(6, {0.9f, 0.1f});
    // The clusters fall in cells (28, 3) and (3, 25). Neither window touches the other, so both
    // reach a sum of 6.
    auto upper = cluster(6, {0.1f, 0.8f});
    pos.insert(pos.end(), upper.begin(), upper.end());
    std::vector<PointAttributes> attr(12, PointAttributes{1, 0, 0});
    auto zeros = cluster(7, {1.0f, 0.5f});  // x = 1 lands in column 31
    pos.insert(pos.end(), zeros.begin(), zeros.end());
    // Adds seven entries of category 0, enough for the minimum of 6 that applies to 19 points.
    attr.resize(19, PointAttributes{0, 0, 0});
    const auto labels = select_map_labels(pos, attr);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].group, 0);
    EXPECT_EQ(labels[0].x, 1.0f);
    EXPECT_EQ(labels[0].y, 0.5f);
    EXPECT_EQ(labels[1].group, 1);
    EXPECT_EQ(labels[1].count, 12u);
    EXPECT_FLOAT_EQ(labels[1].x, 0.1f);
    EXPECT_FLOAT_EQ(labels[1].y, 0.8f);

    // The label is the mean of the points within one cell of the best one.
    std::vector<Point2> spread{{0.5f, 0.5f},  {0.5f, 0.5f},  {0.5f, 0.5f}, {0.53f, 0.5f},
                               {0.53f, 0.5f}, {0.53f, 0.5f}, {0.0f, 0.0f}};
    std::vector<PointAttributes> same(7, PointAttributes{2, 0, 0});
    // 0.5 * 31 = 15.5 and 0.53 * 31 = 16.43 both round to cell 16, so six points average to x =
    // 0.515. The point at the origin lies outside that window yet still counts towards the 7.
    const auto mean = select_map_labels(spread, same);
    ASSERT_EQ(mean.size(), 1u);
    EXPECT_FLOAT_EQ(mean[0].x, 0.515f);
    EXPECT_EQ(mean[0].count, 7u);
    EXPECT_TRUE(select_map_labels({}, {}).empty());
}

TEST(EncodeMapPoints, RecordBytes) {
    // The first id is 2^32 + 1, whose low 32 bits are 1, and -1 becomes four 0xFF bytes.
    // Coordinates outside the unit square saturate: 2 gives 0xFFFF and -1 gives 0. 0.5 becomes
    // 32768, stored low byte first as 00 80.
    MapLayout layout;
    layout.ids = {4294967297LL, 7, -1};
    layout.positions = {{1.0f, 0.5f}, {0.0f, 2.0f}, {-1.0f, 0.25f}};
    layout.attributes = {{8, 200, 17}, {0, 1, 2}, {5, 0, 255}};
    const std::string text = encode_map_points(layout);
    // 3 records of 12 bytes are 36 bytes, which Base64 turns into 48 characters.
    EXPECT_EQ(text.size(), 48u);
    auto bytes = base::base64_decode(text);
    ASSERT_TRUE(bytes);
    const std::vector<std::uint8_t> expected{
        1,    0,    0, 0, 0xFF, 0xFF, 0x00, 0x80, 8,    200,  17, 0, 7,    0,    0, 0, 0,   0,
        0xFF, 0xFF, 0, 1, 2,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,  0, 0x00, 0x40, 5, 0, 255, 0,
    };
    EXPECT_EQ(*bytes, expected);
    // positions and attributes still hold three entries; the ids alone decide that one record is
    // written.
    layout.ids.resize(1);
    EXPECT_EQ(encode_map_points(layout).size(), 16u);
    EXPECT_EQ(encode_map_points(MapLayout{}), "");
}

}  // namespace
}  // namespace vesk::map
