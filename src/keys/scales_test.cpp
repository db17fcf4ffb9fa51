#include "keys/scales.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace vesk::keys {
namespace {

TEST(ScalePitchClassesTest, DistinctInFirstAppearanceOrder) {
    const std::vector<std::uint8_t> steps = {0, 12, 7};
    EXPECT_EQ(scale_pitch_classes(0, steps), (std::vector<std::uint8_t>{0, 7}));
    const std::vector<std::uint8_t> wide = {255, 3, 0};
    // No overflow: 250 + 255 wraps through the octave, not through the byte.
    EXPECT_EQ(scale_pitch_classes(250, wide), (std::vector<std::uint8_t>{1, 10}));
    EXPECT_TRUE(scale_pitch_classes(5, {}).empty());
}

TEST(ScaleFilterKeysTest, MajorScaleKeepsItsSixRelatives) {
    const std::vector<std::uint8_t> major = {0, 2, 4, 5, 7, 9, 11};
    const std::vector<Key> expected = {{kMajor, 0}, {kMinor, 2}, {kMinor, 4},
                                       {kMajor, 5}, {kMajor, 7}, {kMinor, 9}};
    EXPECT_EQ(scale_filter_keys(0, major), expected);
}

TEST(ScaleFilterKeysTest, RequiredSharedNotesFollowScaleSize) {
    EXPECT_EQ(scale_filter_keys(3, {}).size(), 24u);
    // Whole-tone scale: 6 classes, 5 must be shared; no diatonic key holds 5 of them.
    const std::vector<std::uint8_t> whole_tone = {0, 2, 4, 6, 8, 10};
    EXPECT_TRUE(scale_filter_keys(0, whole_tone).empty());
    // A single note: every key that contains it (7 major + 7 minor).
    const std::vector<std::uint8_t> one = {0};
    EXPECT_EQ(scale_filter_keys(0, one).size(), 14u);
    // Eight classes need all 7 notes of a key: C major and A minor hold C D E F G A B.
    const std::vector<std::uint8_t> eight = {0, 2, 4, 5, 7, 9, 11, 1};
    EXPECT_EQ(scale_filter_keys(0, eight), (std::vector<Key>{{kMajor, 0}, {kMinor, 9}}));
    // Eight classes that hold no whole key keep none; all twelve keep every key.
    const std::vector<std::uint8_t> cluster = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(scale_filter_keys(0, cluster).empty());
    const std::vector<std::uint8_t> chromatic = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(scale_filter_keys(0, chromatic).size(), 24u);
}

}  // namespace
}  // namespace vesk::keys
