#include "dsp/processed_region.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vesk::dsp {
namespace {

// Frame i holds (i, -i) / 1000 so positions can be read back from values.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<float>(i) / 1000.0f;
        s[2 * i + 1] = -static_cast<float>(i) / 1000.0f;
    }
    return s;
}

records::ProcessParams params() {
    return {};
}

TEST(ApplyFadesAndGain, RegionBounds) {
    const auto src = ramp(1000);
    struct Case {
        std::optional<double> start, end;
        std::uint64_t want_start, want_end;
    } cases[] = {
        {std::nullopt, std::nullopt, 0, 1000},
        {0.1, 0.5, 100, 500},
        {0.5, 0.2, 500, 501},             // end before start: one frame
        {2.0, std::nullopt, 999, 1000},   // start beyond the end: the last frame
        {-1.0, 0.0004, 0, 0 + 1},         // negative counts as 0; rounds 0.4 -> 0 -> 1 frame
        {0.0005, std::nullopt, 1, 1000},  // 0.5 frames rounds away from zero
    };
    for (const auto& c : cases) {
        auto p = params();
        p.region_start = c.start;
        p.region_end = c.end;
        p.crossfade = 0;
        const auto r = apply_fades_and_gain(src, 1000, p);
        EXPECT_EQ(r.start_frame, c.want_start);
        EXPECT_EQ(r.end_frame, c.want_end);
        EXPECT_EQ(r.frames, c.want_end - c.want_start);
        ASSERT_EQ(r.samples.size(), 2 * r.frames);
        EXPECT_EQ(r.samples[0], src[2 * c.want_start]);
    }
    // Identity: no region means no crossfade even with a crossfade length.
    EXPECT_EQ(apply_fades_and_gain(src, 1000, params()).samples, src);
    const auto empty = apply_fades_and_gain({}, 48000, params());
    EXPECT_EQ(empty.frames, 0u);
    EXPECT_EQ(empty.end_frame, 0u);
}

TEST(ApplyFadesAndGain, EdgeCrossfade) {
    const auto src = ramp(96000);
    auto p = params();
    p.region_start = 1.0;
    p.region_end = 1.5;
    const auto r = apply_fades_and_gain(src, 48000, p);  // 10 ms = 480 frames
    // The last frame equals the source frame just before the start.
    EXPECT_FLOAT_EQ(r.samples[2 * (r.frames - 1)], src[2 * (48000 - 1)]);
    // Frames before the blend are untouched.
    EXPECT_EQ(r.samples[2 * (r.frames - 481)], src[2 * (48000 + r.frames - 481)]);

    // A region at the start blends its head from the frames after its end.
    p.region_start = 0.0;
    const auto head = apply_fades_and_gain(src, 48000, p);
    EXPECT_FLOAT_EQ(head.samples[0], src[2 * 72000]);
    EXPECT_EQ(head.samples[2 * 480], src[2 * 480]);

    // Fewer than four frames: no crossfade.
    p.region_start = 1.0;
    p.region_end = 1.0 + 3.0 / 48000;
    const auto tiny = apply_fades_and_gain(src, 48000, p);
    EXPECT_EQ(tiny.samples[0], src[2 * 48000]);
}

TEST(ApplyFadesAndGain, GainNormaliseFadesReverse) {
    std::vector<float> half(2 * 100, 0.25f);
    half[10] = 0.5f;
    auto p = params();
    p.normalize = true;
    auto r = apply_fades_and_gain(half, 1000, p);
    EXPECT_FLOAT_EQ(r.samples[10], 0.5f * (0.8912509f / 0.5f));
    p.gain_db = 6.0;
    r = apply_fades_and_gain(half, 1000, p);
    EXPECT_GT(r.samples[10], 1.7f);  // not clipped here
    // Silence is not scaled; a non-finite gain silences instead of making infinities.
    EXPECT_EQ(apply_fades_and_gain(std::vector<float>(20, 0.0f), 1000, p).samples,
              std::vector<float>(20, 0.0f));
    auto huge = params();
    huge.gain_db = 1e39;
    for (float v : apply_fades_and_gain(half, 1000, huge).samples)
        EXPECT_EQ(v, 0.0f);
    huge.gain_db = std::numeric_limits<double>::quiet_NaN();
    for (float v : apply_fades_and_gain(half, 1000, huge).samples)
        EXPECT_EQ(v, 0.0f);

    // Fades: the first and last frames silent; a fade longer than the region fades it all.
    const auto src = ramp(100);
    auto f = params();
    f.fade_in = 0.01;   // 10 frames
    f.fade_out = 0.02;  // 20 frames
    r = apply_fades_and_gain(std::vector<float>(200, 1.0f), 1000, f);
    EXPECT_EQ(r.samples[0], 0.0f);
    EXPECT_FLOAT_EQ(r.samples[2 * 5], 0.5f);
    EXPECT_EQ(r.samples[2 * 50], 1.0f);
    EXPECT_EQ(r.samples[2 * 99], 0.0f);
    EXPECT_FLOAT_EQ(r.samples[2 * 89], 0.5f);
    f.fade_in = 1.0;
    f.fade_out = 0;
    r = apply_fades_and_gain(std::vector<float>(200, 1.0f), 1000, f);
    EXPECT_FLOAT_EQ(r.samples[2 * 50], 0.5f);  // the whole region fades

    // Reverse, then fade: the fade-in shapes what was the region's end.
    auto rv = params();
    rv.reverse = true;
    rv.fade_in = 0.01;
    r = apply_fades_and_gain(src, 1000, rv);
    EXPECT_TRUE(r.reversed);
    EXPECT_EQ(r.samples[0], 0.0f);
    EXPECT_FLOAT_EQ(r.samples[2 * 5], src[2 * 94] * 0.5f);
    EXPECT_EQ(r.samples[2 * 99 + 1], src[1]);
}

}  // namespace
}  // namespace vesk::dsp
