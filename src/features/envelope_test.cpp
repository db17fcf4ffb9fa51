#include "features/envelope.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_support/audio_files.hpp"

namespace vesk::features {
namespace {

using Vector = std::array<float, 61>;

Vector nan_vector() {
    Vector v;
    v.fill(std::numeric_limits<float>::quiet_NaN());
    return v;
}

TEST(Envelope, SilentEnvelopeLeavesSlotsUntouched) {
    Vector v = nan_vector();
    const std::vector<float> zeros(4410, 0.0f);
    envelope_features(zeros, 44100, {}, 86.1f, v);
    for (std::size_t i = 45; i <= 58; ++i)
        EXPECT_TRUE(std::isnan(v[i])) << i;
}

TEST(Envelope, AttackDecayLevelsAndCrest) {
    const float dt = 110.0f / 44100.0f;
    // A sine that starts at full level and holds: attack 1 block, decay to the end.
    Vector v = nan_vector();
    const auto sine = test::tone(1000.0, 0.5, 1.0, 44100).samples;
    envelope_features(sine, 44100, {}, 86.1f, v);
    EXPECT_NEAR(v[45], std::log10(dt), 1e-4f);
    EXPECT_NEAR(v[45], -2.6f, 0.01f);
    EXPECT_NEAR(v[49], 3.0103f, 0.03f);
    // The peak block lies somewhere in the 201 blocks; decay runs to the last one.
    const float decay_blocks = std::pow(10.0f, v[46]) / dt;
    EXPECT_GE(decay_blocks, 1.0f);
    EXPECT_LE(decay_blocks, 201.0f);
    // 0.5 s long: levels at 800 and 1600 ms after the peak lie past the end.
    EXPECT_EQ(v[56], -60.0f);
    EXPECT_EQ(v[57], -60.0f);
    EXPECT_NEAR(v[50], 0.0f, 0.1f);

    // A full-scale square wave has crest factor 0 dB.
    std::vector<float> square(44100);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
    Vector sq = nan_vector();
    envelope_features(square, 44100, {}, 86.1f, sq);
    EXPECT_NEAR(sq[49], 0.0f, 1e-5f);

    // A click followed by exponential decay: 10 ms after the peak it is down by 20 dB.
    std::vector<float> decay(44100);
    for (std::size_t i = 0; i < decay.size(); ++i)
        decay[i] = std::exp(-static_cast<float>(i) / 44100.0f * 230.2585f);  // -20 dB per 10 ms
    Vector d = nan_vector();
    envelope_features(decay, 44100, {}, 86.1f, d);
    EXPECT_NEAR(d[50], -20.0f, 1.5f);
    EXPECT_NEAR(d[51], -50.0f, 1.5f);
    EXPECT_EQ(d[52], -60.0f);                            // below -60 is raised to -60
    EXPECT_NEAR(std::pow(10.0f, d[46]), 0.01f, 0.003f);  // below 10 % after ~10 ms
}

TEST(Envelope, OnsetRate) {
    const auto flux_with = [](std::vector<std::size_t> peaks) {
        std::vector<float> f(20, 0.0f);
        for (const auto p : peaks)
            f[p] = 1.0f;
        return f;
    };
    // 20 frames at 10 frames per second: 2 seconds.
    EXPECT_FLOAT_EQ(onset_rate(flux_with({5, 8}), 10.0f), 0.5f);      // 3 apart: once
    EXPECT_FLOAT_EQ(onset_rate(flux_with({5, 9}), 10.0f), 1.0f);      // 4 apart: twice
    EXPECT_FLOAT_EQ(onset_rate(flux_with({5, 8, 10}), 10.0f), 1.0f);  // 8 skipped, 10 counts
    EXPECT_FLOAT_EQ(onset_rate(flux_with({}), 10.0f), 0.5f);          // never 0
    EXPECT_FLOAT_EQ(onset_rate(std::vector<float>{1.0f, 2.0f}, 10.0f), 1.0f / 0.2f);
    EXPECT_FLOAT_EQ(onset_rate(std::vector<float>{}, 10.0f), 1.0f / 0.05f);
}

}  // namespace
}  // namespace vesk::features
