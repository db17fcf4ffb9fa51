#include "render/waveform_buckets.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();

analysis::WaveformAudio mono(std::vector<float> samples, std::uint32_t rate = 10) {
    analysis::WaveformAudio a;
    a.samples = std::move(samples);
    a.sample_rate = rate;
    for (const float s : a.samples)
        if (std::fabs(s) > a.peak)
            a.peak = std::fabs(s);
    return a;
}

TEST(WaveformBuckets, RegionsAndScaling) {
    // Ten frames at 10 Hz: one frame per 0.1 s; the peak is 0.8.
    const auto audio = mono({0.1f, -0.2f, 0.3f, 0.4f, 0.0f, -0.8f, 0.4f, kNaN, 0.2f, 0.1f});
    struct Case {
        double start, end;
        std::uint64_t buckets;
        Bytes bytes;
    };
    const Case cases[] = {
        // 0.4 reads 127.5 and rounds away from zero; NaN is passed over.
        {0.0, 1.0, 5, {64, 128, 255, 128, 64}},
        {0.0, 1.0, 1, {255}},
        {0.0, 1.0, 0, {255}},
        {-3.0, 0.2, 2, {32, 64}},
        {kNaND, 0.2, 2, {32, 64}},
        // Fewer frames than buckets: each bucket still covers a frame.
        {0.2, 0.4, 4, {96, 96, 128, 128}},
        // An end before the start, or no length: the one frame at the start.
        {0.5, 0.1, 3, {255, 255, 255}},
        {0.3, 0.3, 2, {128, 128}},
        {0.7, 0.75, 2, {0, 0}},  // the NaN frame alone
        // Past the end of the audio: zeros.
        {2.0, 3.0, 3, {0, 0, 0}},
        {0.9, 5.0, 2, {32, 32}},
        {0.0, std::numeric_limits<double>::infinity(), 2, {128, 255}},
    };
    for (const Case& c : cases) {
        const auto out = waveform_buckets(audio, c.start, c.end, c.buckets);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.bytes) << c.start << ".." << c.end << " / " << c.buckets;
    }
    EXPECT_EQ(waveform_buckets(audio, 0, 1, 100000)[0].size(), 8192u);

    // Channels are measured apart; silence reads 0 everywhere.
    analysis::WaveformAudio stereo;
    stereo.samples = {0.5f, -1.0f, 0.25f, 0.0f};
    stereo.channels = 2;
    stereo.sample_rate = 2;
    stereo.peak = 1.0f;
    EXPECT_EQ(waveform_buckets(stereo, 0, 1, 2), (std::vector<Bytes>{{128, 64}, {255, 0}}));
    EXPECT_EQ(waveform_buckets(mono({0.0f, 0.0f}), 0, 1, 3), (std::vector<Bytes>{{0, 0, 0}}));
}

}  // namespace
}  // namespace vesk::render
