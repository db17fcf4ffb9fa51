#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "detect/loop_tempo.hpp"
#include "detect/music_start.hpp"
#include "detect/onset_tempo.hpp"
#include "features/feature_set.hpp"
#include "test_support/signals.hpp"

namespace vesk::detect {
namespace {

features::FeatureSet features_of(const test::Audio& a) {
    auto f = features::extract_features(a.samples, a.sample_rate);
    EXPECT_TRUE(f.has_value());
    return f ? *f : features::FeatureSet{};
}

struct LoopCase {
    const char* name;
    test::DrumLoop loop;
    double expected_bpm;
    bool whole_bars;      // the loop length alone pins the tempo exactly
    bool clicks = false;  // a plain click track (no hats: no subdivision)
};

class LoopTempo : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopTempo, FindsTheTempoAndWhereTheMusicStarts) {
    const LoopCase& c = GetParam();
    const test::Audio audio = c.clicks ? test::clicks(c.loop.bpm, c.loop.beats * 60.0 / c.loop.bpm)
                                       : test::drum_loop(c.loop);
    const features::FeatureSet f = features_of(audio);
    const double duration = static_cast<double>(audio.frames()) / audio.sample_rate;
    const auto found = find_music_start(f);
    if (c.loop.lead_silence > 0) {
        ASSERT_TRUE(found.has_value());
        const double start_s =
            f.first_frame_time + static_cast<double>(*found) / f.frames_per_second;
        EXPECT_NEAR(start_s, c.loop.lead_silence, 0.05);
    } else if (found) {
        // Music from the first frame (absent means the same to callers: frame 0).
        EXPECT_EQ(*found, 0u);
    }
    const std::size_t start = found.value_or(0);

    const auto e = tempo_from_loop_length(f, duration, start);
    ASSERT_TRUE(e.has_value());
    if (c.whole_bars)
        EXPECT_EQ(e->bpm, c.expected_bpm);
    else
        EXPECT_NEAR(e->bpm, c.expected_bpm, 1.0);
    EXPECT_GE(e->confidence, 0.15);
    ASSERT_TRUE(e->rhythm.has_value());
    const double beat = 60.0 / c.expected_bpm;
    EXPECT_NEAR(e->rhythm->beat_seconds, beat, 0.01 * beat);
    // The first beat lies on a kick: a whole number of beats after the lead silence.
    const double beats_in = (e->rhythm->first_beat - c.loop.lead_silence) / beat;
    EXPECT_NEAR(beats_in, std::round(beats_in), 0.1) << e->rhythm->first_beat;
    if (c.clicks)
        EXPECT_FALSE(e->rhythm->subdivision.has_value());
    else
        EXPECT_EQ(e->rhythm->subdivision, c.loop.triplet ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopTempo,
    ::testing::Values(LoopCase{"straight_120", {120, 32, 0, false}, 120, true},
                      // Plain clicks at 70 BPM read as double time: the tempo prior favours 95-185
                      // BPM and 8 bars of 140 fit the loop as well as 4 bars of 70.
                      LoopCase{"clicks_70_as_140", {70, 16, 0, false}, 140, true, true},
                      LoopCase{"triplet_150", {150, 32, 0, true}, 150, true},
                      LoopCase{"clicks_150", {150, 32, 0, false}, 150, true, true},
                      LoopCase{"straight_95", {95, 16, 0, false}, 95, true},
                      LoopCase{"straight_140", {140, 32, 0, false}, 140, true},
                      LoopCase{"straight_174", {174, 32, 0, false}, 174, true},
                      LoopCase{"straight_180", {180, 32, 0, false}, 180, true},
                      LoopCase{"triplet_90", {90, 16, 0, true}, 90, true},
                      LoopCase{"triplet_128", {128, 32, 0, true}, 128, true},
                      LoopCase{"silence_first_100", {100, 32, 3.0, false}, 100, false},
                      LoopCase{"silence_first_triplet_110", {110, 32, 2.5, true}, 110, false},
                      LoopCase{"late_start_124", {124, 48, 11.0, false}, 124, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(LoopTempo, ClickTrackOfEightBarsIsExact) {
    const test::Audio audio = test::clicks(120, 16.0);
    const features::FeatureSet f = features_of(audio);
    const auto e = tempo_from_loop_length(f, 16.0, find_music_start(f).value_or(0));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->bpm, 120.0);
}

TEST(LoopTempo, NothingToFind) {
    // Less than 1.5 s of music after its start.
    const test::Audio short_clip = test::clicks(120, 1.4);
    const features::FeatureSet f = features_of(short_clip);
    EXPECT_FALSE(tempo_from_loop_length(f, 1.4, 0).has_value());
    // A silent envelope has no autocorrelation, no start and no tempo.
    features::FeatureSet silent;
    silent.frames_per_second = 86.1328125f;
    silent.flux.assign(1000, 0.0f);
    silent.low_flux.assign(1000, 0.0f);
    EXPECT_FALSE(onset_autocorrelation(silent.flux, silent.frames_per_second).has_value());
    EXPECT_FALSE(find_music_start(silent).has_value());
    EXPECT_FALSE(tempo_from_loop_length(silent, 11.6, 0).has_value());
    // A start beyond the envelopes finds nothing instead of reading past them.
    const features::FeatureSet loop = features_of(test::clicks(120, 8.0));
    EXPECT_FALSE(tempo_from_loop_length(loop, 8.0, loop.flux.size() + 10).has_value());
}

TEST(LoopTempo, BarTempoRounding) {
    EXPECT_DOUBLE_EQ(round_loop_tempo(120.7547), 120.75);
    EXPECT_DOUBLE_EQ(round_loop_tempo(119.962), 120.0);
    EXPECT_DOUBLE_EQ(round_loop_tempo(96.0), 96.0);
}

TEST(OnsetTempo, AutocorrelationRules) {
    const std::vector<double> v{1.0, 0.5, 0.0, 0.25};
    EXPECT_FALSE(autocorrelation_at(v, 0.99).has_value());
    EXPECT_DOUBLE_EQ(*autocorrelation_at(v, 1.0), 0.5);
    EXPECT_DOUBLE_EQ(*autocorrelation_at(v, 1.5), 0.25);
    EXPECT_DOUBLE_EQ(*autocorrelation_at(v, 2.5), 0.125);
    EXPECT_FALSE(autocorrelation_at(v, 3.0).has_value());  // needs lag < size - 1
    EXPECT_DOUBLE_EQ(tempo_prior(120), 1.0);
    EXPECT_NEAR(tempo_prior(47.5), std::exp(-8.0), 1e-12);  // one octave below 95
    EXPECT_EQ(onset_peaks(std::vector<float>{0, 2, 2, 1, 0, 3}, 1.0f),
              (std::vector<std::size_t>{1}));  // plateau counts once; edges never
}

TEST(OnsetTempo, PulseCoherence) {
    std::vector<float> every_beat(400, 0.0f), scattered(400, 0.0f);
    for (std::size_t k = 0; k < 400; k += 40)
        every_beat[k] = 1.0f;
    for (std::size_t k = 0; k < 400; k += 37)
        scattered[(k * 7) % 400] = 1.0f;
    EXPECT_NEAR(pulse_coherence(every_beat, 40.0), 0.5, 1e-9);  // all on the beat: only 2θ adds up
    EXPECT_LT(pulse_coherence(scattered, 40.0), 0.3);
    EXPECT_EQ(pulse_coherence(std::vector<float>(10, 0.0f), 40.0), 0.0);
}

}  // namespace
}  // namespace vesk::detect
