#include "dsp/rate_pitch.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dsp/sample_cubic.hpp"

namespace vesk::dsp {
namespace {

ProcessedRegion region_of(std::size_t frames, std::uint32_t rate) {
    ProcessedRegion r;
    r.samples.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        r.samples[2 * i] = r.samples[2 * i + 1] = static_cast<float>(
            0.5 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i) / rate));
    r.frames = frames;
    r.sample_rate = rate;
    r.end_frame = frames;
    return r;
}

TEST(ResampleAndStretch, Lengths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        records::Mode mode;
        double rate, semitones;
        std::size_t frames, want_frames;
        bool unchanged;
    } cases[] = {
        {records::Mode::kRepitch, 1.00005, 7.0, 48000, 48000, true},
        {records::Mode::kRepitch, nan, 0.0, 48000, 48000, true},
        {records::Mode::kRepitch, 8.0, 0.0, 48000, 12000, false},  // treated as 4
        {records::Mode::kRepitch, 0.5, 0.0, 1001, 2002, false},
        {records::Mode::kStretch, 1.0, 0.0005, 48000, 48000, true},
        {records::Mode::kStretch, 2.0, 0.0, 48000, 24000, false},
        {records::Mode::kStretch, nan, 3.0, 48000, 48000, false},
        {records::Mode::kStretch, 1.5, 0.0, 300, 200, false},  // padded retry
    };
    for (const auto& c : cases) {
        records::ProcessParams p;
        p.mode = c.mode;
        p.rate = c.rate;
        p.semitones = c.semitones;
        auto region = region_of(c.frames, 48000);
        const auto input = region.samples;
        auto out = resample_and_stretch(std::move(region), p);
        ASSERT_TRUE(out);
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " semitones " << c.semitones);
        EXPECT_EQ(out->size(), 2 * c.want_frames);
        if (c.unchanged) {
            EXPECT_EQ(*out, input);
        }
    }
}

TEST(SampleCubic, IntegerPositionsAndEdges) {
    const std::vector<float> s = {1, 10, 2, 20, 3, 30, 4, 40};  // 4 frames
    EXPECT_EQ(sample_cubic(s.data(), 4, 2.0, 0, false), 3.0f);
    EXPECT_EQ(sample_cubic(s.data(), 4, 1.0, 1, false), 20.0f);
    // At 0.5 without wrap p0 reads as 0; with wrap it is the last frame.
    const float no_wrap = sample_cubic(s.data(), 4, 0.5, 0, false);
    const float wrap = sample_cubic(s.data(), 4, 0.5, 0, true);
    EXPECT_FLOAT_EQ(
        no_wrap,
        1
            + 0.5f
                  * ((2 - 0) / 2.0f
                     + 0.5f * ((4 - 2.5f + 0 - 1.5f) + 0.5f * (1.5f * (1 - 2) + (3 - 0) / 2.0f))));
    EXPECT_NE(no_wrap, wrap);
    EXPECT_EQ(sample_cubic(s.data(), 4, std::nan(""), 0, false), 1.0f);
    EXPECT_EQ(sample_cubic(s.data(), 4, 1e300, 0, false), 0.0f);
}

}  // namespace
}  // namespace vesk::dsp
