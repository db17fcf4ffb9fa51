/*
 * Checks loading from end to end with small WAV files written to a temporary directory, and the
 * shaping and rate conversion steps with samples built in memory. The signals are chosen so that a
 * wrong channel, a shifted frame or a wrong length shows up directly in the values compared.
 */
#include "dsp/loaded_audio.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "dsp/interleave.hpp"
#include "dsp/rate_convert.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::dsp {
namespace {

TEST(LoadAudio, ChannelLayouts) {
    test::TempDir dir;
    struct Case {
        unsigned channels;
        std::uint64_t want_channels;
    } cases[] = {{1, 1}, {2, 2}, {6, 6}};
    for (const auto& c : cases) {
        test::Audio a;
        // Each channel starts 0.1 above the one before and rises by 0.001 per frame, so
        // neighbouring channels and frames hold different values.
        a.channels = c.channels;
        a.sample_rate = 48000;
        for (int f = 0; f < 100; ++f)
            for (unsigned ch = 0; ch < c.channels; ++ch)
                a.samples.push_back(static_cast<float>(ch + 1) * 0.1f
                                    + static_cast<float>(f) * 0.001f);
        const auto path = dir / ("c" + std::to_string(c.channels) + ".wav");
        // Float samples avoid integer quantisation, which the exact comparisons below depend on.
        test::write_wav(path, a, test::WavFormat::Float32);
        auto got = load_audio_resampled(path, true, 48000);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->channels, c.want_channels);
        EXPECT_EQ(got->sample_rate, 48000u);
        // 100 frames give 200 values whatever the file's channel count, because the result is
        // always stereo.
        ASSERT_EQ(got->samples.size(), 200u);
        // Same rate: the first two channels bit for bit (mono on both sides).
        for (int f = 0; f < 100; ++f) {
            EXPECT_EQ(got->samples[2 * f], a.samples[f * c.channels]);
            // The comparison adds 0 for mono, which repeats the left sample, and 1 for wider
            // files.
            EXPECT_EQ(got->samples[2 * f + 1], a.samples[f * c.channels + (c.channels > 1)]);
        }
    }
}

TEST(LoadAudio, ConvertsToExactLengthWithDelayRemoved) {
    // An impulse at frame 0 of 44.1 kHz material stays at frame 0 at 48 kHz.
    std::vector<float> decoded(44100 * 2, 0.0f);
    decoded[0] = decoded[1] = 1.0f;
    decoded[2 * 22050] = 0.5f;
    auto got = stereo_at_rate(decoded, 2, 44100, true, 48000);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->samples.size(), 2u * 48000u);
    std::size_t peak = 0;
    // The strict comparison keeps the earliest frame when peaks are equal.
    for (std::size_t i = 0; i < 48000; ++i)
        if (std::abs(got->samples[2 * i]) > std::abs(got->samples[2 * peak]))
            peak = i;
    EXPECT_EQ(peak, 0u);
    // The mid impulse lands at 22050 x 48000 / 44100 = 24000.
    std::size_t mid = 1000;
    // Starting at 1000 leaves out the louder impulse at frame 0, which would otherwise win the
    // search.
    for (std::size_t i = 1000; i < 48000; ++i)
        if (std::abs(got->samples[2 * i]) > std::abs(got->samples[2 * mid]))
            mid = i;
    EXPECT_EQ(mid, 24000u);

    // With convert off the target rate has no effect; an empty input is labelled with
    // the target rate; a partial trailing frame is dropped.
    auto same = stereo_at_rate({0.1f, 0.2f, 0.3f}, 2, 44100, false, 48000);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->sample_rate, 44100u);
    EXPECT_EQ(same->samples, (std::vector<float>{0.1f, 0.2f}));
    auto empty = stereo_at_rate({}, 2, 44100, true, 48000);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->samples.empty());
    EXPECT_EQ(empty->sample_rate, 48000u);
}

TEST(LoadAudio, MissingFileGivesDecoderText) {
    auto got = load_audio_resampled("/nonexistent/x.wav", true, 48000);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
}

TEST(RateConvert, ResampleSpeedLength) {
    StereoChannels in{std::vector<float>(10001, 0.25f), std::vector<float>(10001, -0.25f)};
    for (double speed : {2.0, 0.5, 4.0, 1.5}) {
        auto out = resample_speed(in, speed);
        ASSERT_TRUE(out);
        // At speed 2, 10001 / 2 = 5000.5 rounds up to 5001 frames; at speed 4, 2500.25 rounds down
        // to 2500.
        EXPECT_EQ(out->left.size(), static_cast<std::size_t>(std::round(10001 / speed)));
        // A constant input should stay constant; the middle frame is far from the edges, where the
        // filter runs into silence.
        EXPECT_NEAR(out->left[out->left.size() / 2], 0.25f, 1e-3);
    }
}

}  // namespace
}  // namespace vesk::dsp
