#include "features/pitch.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/audio_files.hpp"

namespace vesk::features {
namespace {

float semitones(float a, float b) {
    return 12.0f * std::log2(a / b);
}

TEST(Pitch, SinesAtSeveralRates) {
    for (const unsigned rate : {44100u, 16000u, 48000u, 22050u}) {
        for (const double hz : {55.0, 110.0, 440.0, 1000.0}) {
            // 2 s: the loudest moment of a steady tone may lie anywhere in its first second.
            const auto tone = test::tone(hz, 2.0, 0.5, rate);
            const PitchResult r = detect_pitch(tone.samples, rate);
            ASSERT_TRUE(r.f0_hz) << rate << " " << hz;
            EXPECT_LT(std::fabs(semitones(*r.f0_hz, static_cast<float>(hz))), 0.1f)
                << rate << " " << hz;
            EXPECT_GT(r.confidence, 0.8f);
            EXPECT_LE(r.confidence, 1.0f);
        }
    }
}

TEST(Pitch, NoPitchCases) {
    // Too short for one window: at 44.1 kHz 3624 input samples are needed.
    auto shortened = test::tone(440.0, 1.0, 0.5, 44100).samples;
    shortened.resize(3623);
    EXPECT_FALSE(detect_pitch(shortened, 44100).f0_hz);
    EXPECT_EQ(detect_pitch(shortened, 44100).confidence, 0.0f);

    // Silent first second, loud later.
    auto late = test::silence(1.0, 44100).samples;
    const auto tone = test::tone(440.0, 1.5, 0.5, 44100).samples;
    late.insert(late.end(), tone.begin(), tone.end());
    EXPECT_FALSE(detect_pitch(late, 44100).f0_hz);

    // 60 ms of tone, then silence: the third window is far below the loudest block.
    auto blip = test::tone(440.0, 0.06, 0.5, 44100).samples;
    blip.resize(44100, 0.0f);
    EXPECT_FALSE(detect_pitch(blip, 44100).f0_hz);
    auto longer = test::tone(440.0, 0.3, 0.5, 44100).samples;
    longer.resize(44100, 0.0f);
    EXPECT_TRUE(detect_pitch(longer, 44100).f0_hz);

    // Noise has no stable period.
    const auto noise = test::noise(1.0, 0.5, 44100);
    EXPECT_FALSE(detect_pitch(noise.samples, 44100).f0_hz);
}

TEST(Pitch, Vote) {
    const std::vector<PitchEstimate> three{{441.0f, 0.05f}, {442.0f, 0.1f}, {443.0f, 0.15f}};
    const PitchResult r = pitch_vote(three);
    ASSERT_TRUE(r.f0_hz);
    // The median pitch number, not rounded to a note.
    EXPECT_NEAR(*r.f0_hz, 442.0f, 0.01f);
    EXPECT_NEAR(r.confidence, 3.0f * (1.0f - 0.3f / 3.0f) / 3.0f, 1e-6f);

    std::vector<PitchEstimate> seven = three;
    for (int i = 0; i < 4; ++i)
        seven.push_back({300.0f, 0.5f});
    EXPECT_FALSE(pitch_vote(seven).f0_hz);  // 3 confident of 7: 2h < n

    std::vector<PitchEstimate> six = three;
    for (int i = 0; i < 3; ++i)
        six.push_back({300.0f, 0.5f});
    const PitchResult half = pitch_vote(six);  // 3 of 6 is enough
    ASSERT_TRUE(half.f0_hz);
    EXPECT_NEAR(half.confidence, 0.45f, 1e-6f);

    // Without a 60 % majority near the median.
    const std::vector<PitchEstimate> split{
        {220.0f, 0.1f}, {330.0f, 0.1f}, {440.0f, 0.1f}, {550.0f, 0.1f}};
    EXPECT_FALSE(pitch_vote(split).f0_hz);
    EXPECT_FALSE(pitch_vote(std::vector<PitchEstimate>{{440.0f, 0.1f}, {440.0f, 0.1f}}).f0_hz);
}

}  // namespace
}  // namespace vesk::features
