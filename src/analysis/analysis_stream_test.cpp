#include "analysis/analysis_stream.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "test_support/audio_files.hpp"
#include "test_support/signals.hpp"

namespace vesk::analysis {
namespace {

// Feeds `audio` in decoder-sized buffers, as the driver does.
void feed(AnalysisStream& s, const test::Audio& audio, std::optional<std::uint64_t> declared) {
    const std::size_t chunk = 4096;
    const std::size_t frames = audio.frames();
    for (std::size_t at = 0; at < frames; at += chunk) {
        const std::size_t n = std::min(chunk, frames - at);
        feed_blocks(s, std::span<const float>(audio.samples).subspan(at * audio.channels), n,
                    audio.channels, audio.sample_rate, declared);
    }
}

TEST(AnalysisStream, ShortFileFillsNoBlock) {
    // 20 s: no block step runs; the whole file gives the features and the summed key.
    const test::Audio a = test::notes({57, 60, 64}, 20.0, false, 22050);
    AnalysisStream s = make_analysis_stream(true, true);
    feed(s, a, a.frames());
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.fed_frames, a.frames());
    finish_stream(s, true, a.sample_rate, a.frames());
    ASSERT_TRUE(s.first_features.has_value());
    EXPECT_FALSE(s.tempo.has_value());
    EXPECT_EQ(s.streaming_key.mode, keys::kNoKey);
    EXPECT_EQ(summed_key(s), (keys::Key{keys::kMinor, 9}));
    // Without need_key nothing is added to the sum.
    AnalysisStream t = make_analysis_stream(false, true);
    feed(t, a, a.frames());
    finish_stream(t, false, a.sample_rate, a.frames());
    EXPECT_EQ(summed_key(t).mode, keys::kNoKey);
}

TEST(AnalysisStream, UnsettledLongFileUsesEveryBlock) {
    // 200 s of noise at 8 kHz: no tempo, no key; four full blocks, then the 20 s rest
    // at the end, which is long enough (12 s or more) to decide a key.
    const test::Audio a = test::noise(200.0, 0.3, 8000);
    AnalysisStream s = make_analysis_stream(true, true);
    feed(s, a, a.frames());
    EXPECT_TRUE(s.started);
    EXPECT_TRUE(s.tempo_searching);
    EXPECT_TRUE(s.key_pending);
    EXPECT_EQ(s.analysed_frames, 180u * 8000);
    EXPECT_EQ(s.fed_frames, 200u * 8000);
    ASSERT_TRUE(s.block.has_value());
    EXPECT_EQ(s.block->size(), 20u * 8000);
    finish_stream(s, true, 8000, a.frames());
    EXPECT_EQ(s.analysed_frames, 200u * 8000);
    EXPECT_FALSE(s.block.has_value());
    ASSERT_TRUE(s.first_features.has_value());
    // The first block's features: 45 s of frames at 8 kHz (hop 256).
    EXPECT_EQ(s.first_features->flux.size(), (45u * 8000 + 255) / 256);
}

TEST(AnalysisStream, HighRatesAreHalved) {
    const test::Audio a = test::noise(50.0, 0.3, 96000);
    AnalysisStream s = make_analysis_stream(false, false);
    feed(s, a, a.frames());
    EXPECT_TRUE(s.halving);
    EXPECT_EQ(s.analysis_rate, 48000u);
    EXPECT_EQ(s.block_length, 45u * 48000);
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.analysed_frames, 45u * 96000);  // source frames
    ASSERT_TRUE(s.first_features.has_value());
    EXPECT_FLOAT_EQ(s.first_features->frames_per_second, 48000.0f / 512.0f);
    // 87,999 Hz is not halved.
    AnalysisStream t = make_analysis_stream(false, false);
    const std::vector<float> x(100, 0.1f);
    feed_blocks(t, x, 100, 1, 87999, std::nullopt);
    EXPECT_FALSE(t.halving);
    EXPECT_EQ(t.analysis_rate, 87999u);
}

TEST(AnalysisStream, FeedingStopsOnceSettled) {
    // A steady drum loop with silence first: the first block finds the music start and
    // the tempo, no key is wanted and no grid search goes on, so feeding stops after it.
    test::DrumLoop loop{120, 200, 4.0, false, 44100};
    const test::Audio a = test::drum_loop(loop);  // 104 s
    AnalysisStream s = make_analysis_stream(false, false);
    feed(s, a, a.frames());
    EXPECT_TRUE(s.started);
    EXPECT_FALSE(s.tempo_searching);
    EXPECT_EQ(s.fed_frames, 45u * 44100);
    EXPECT_FALSE(wants_samples(s));
    ASSERT_TRUE(s.tempo.has_value());
    ASSERT_TRUE(s.tempo->rhythm.has_value());
    EXPECT_NEAR(s.tempo->rhythm->beat_seconds, 0.5, 0.005);
    // The grid is in seconds from the file start: its first beat lies on a kick.
    const double beats_in = (s.tempo->rhythm->first_beat - 4.0) / 0.5;
    EXPECT_NEAR(beats_in, std::round(beats_in), 0.1);
    EXPECT_NEAR(s.tempo->bpm, 120.0, 0.5);
}

TEST(AnalysisStream, LaterBlocksCompleteTheGridAndFeedOn) {
    // With full analysis a grid with its subdivision is wanted as well.
    test::DrumLoop loop{128, 240, 0.0, false, 22050};
    const test::Audio a = test::drum_loop(loop);  // 112.5 s
    AnalysisStream s = make_analysis_stream(false, true);
    feed(s, a, a.frames());
    ASSERT_TRUE(s.tempo.has_value());
    ASSERT_TRUE(s.tempo->rhythm.has_value());
    EXPECT_EQ(s.tempo->rhythm->subdivision, 2);
    EXPECT_FALSE(wants_samples(s));
    EXPECT_EQ(s.fed_frames, 45u * 22050);
}

}  // namespace
}  // namespace vesk::analysis
