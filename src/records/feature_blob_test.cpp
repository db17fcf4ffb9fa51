/*
 * Checks the byte layout of the feature blob and the rules for turning a vector into a pitch
 * profile, including which non-finite slots are tolerated and which reject the whole vector.
 */
#include "records/feature_blob.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "records/json_text.hpp"

namespace vesk::records {
namespace {

TEST(FeatureBlob, LittleEndianSlotOrderAndRemainder) {
    std::vector<float> values(kFeatureCount);
    // Multiples of one half are exact in a float, so the round trip can be compared with plain
    // equality.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.5f;
    values[0] = 1.0f;  // 0x3f800000
    auto blob = encode_feature_blob(values);
    ASSERT_EQ(blob.size(), kFeatureBlobBytes);
    EXPECT_EQ((std::vector<std::uint8_t>(blob.begin(), blob.begin() + 4)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f}));
    // Two stray bytes make 246, which still holds 61 whole groups, so decoding must return the
    // same values.
    blob.push_back(0xAA);
    blob.push_back(0xBB);
    EXPECT_EQ(decode_feature_blob(blob), values);
}

TEST(FeatureBlob, PitchProfileFromVector) {
    std::vector<float> v(kFeatureCount, 0.0f);
    for (int i = 0; i < 12; ++i)
        v[30 + i] = static_cast<float>(i) / 10.0f;
    v[42] = 8.0f;   // 256 Hz
    v[43] = NAN;    // clarity
    v[44] = 0.75f;  // tonality
    auto p = read_feature_vector(v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->chroma[11], 1.1f);
    EXPECT_EQ(p->hz, 256.0f);
    EXPECT_EQ(p->clarity, 0.0f);
    EXPECT_EQ(p->tonality, 0.75f);
    // The JSON order differs from the slot order: tonality comes from the last slot but is written
    // second.
    EXPECT_EQ(to_json_text(*p),
              "{\"chroma\":[0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,1.1],"
              "\"tonality\":0.75,\"hz\":256.0,\"clarity\":0.0}");

    v[42] = NAN;
    p = read_feature_vector(v);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->hz);
    EXPECT_NE(to_json_text(*p).find("\"hz\":null"), std::string::npos);

    // Slot 35 is chroma index 5. One bad chroma value rejects the vector, while the NaN left in
    // slot 42 did not.
    v[35] = NAN;
    EXPECT_FALSE(read_feature_vector(v));
    EXPECT_FALSE(read_feature_vector(std::vector<float>(60, 0.0f)));
}

}  // namespace
}  // namespace vesk::records
