/*
 * Checks that computing a region frame by frame gives the very samples that the whole-region stage
 * gives. Each case runs the same source and parameters through apply_fades_and_gain, then through
 * a shape and shaped_frame, and compares the two. A last check limits how many source frames may
 * be read.
 */
#include "dsp/region_shape.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dsp/processed_region.hpp"

namespace vesk::dsp {
namespace {

// Frame by frame, the shape gives exactly the frames of the whole-region stage (the
// full shape with reverse and normalise too); frames the source lacks read as silence.
TEST(RegionShape, FramesEqualTheWholeRegionStage) {
    constexpr std::uint64_t kFrames = 48000;
    std::vector<float> src(2 * kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        // The channels differ in frequency and level, so a swap of left and right would show.
        src[2 * i] = std::sin(static_cast<float>(i) * 0.01f) * 0.7f;
        src[2 * i + 1] = std::cos(static_cast<float>(i) * 0.013f) * 0.6f;
    }
    struct Case {
        const char* name;
        // In seconds: the source lasts one second, so 0.25 is frame 12000. An absent edge means
        // the file's own.
        std::optional<double> start, end;
        // Fades are cut to the region's length: in the overlapping case 0.3 s is 14400 frames, cut
        // to 9600.
        double crossfade, gain_db, fade_in, fade_out;
        bool reverse = false, normalize = false;
    } cases[] = {
        {"whole file with gain and fades", {}, {}, 0.01, -6, 0.1, 0.2},
        {"region blending its tail", 0.25, 0.75, 0.01, 3, 0, 0},
        {"region at the start blends its head", 0.0, 0.5, 0.02, 0, 0.05, 0.05},
        {"overlapping fades, no crossfade", 0.1, 0.3, 0, 0, 0.3, 0.3},
        {"non-finite gain is silence", {}, {}, 0.01, 1e9, 0, 0},
        {"reversed whole file with fades", {}, {}, 0.01, -2, 0.1, 0.3, true},
        {"reversed region blending its tail", 0.25, 0.75, 0.05, 0, 0.02, 0, true},
        {"reversed region blending its head", 0.0, 0.5, 0.02, 0, 0, 0.05, true},
        {"normalised with gain and fades", {}, {}, 0.01, -3, 0.1, 0.1, false, true},
        // In these two the blend lifts the peak above the source's own frames.
        {"normalised region blending its tail", 0.3, 0.31, 0.005, 0, 0, 0, false, true},
        {"normalised region blending its head", 0.0, 0.2, 0.1, 2, 0, 0, false, true},
        {"reversed and normalised", 0.1, 0.6, 0.02, 0, 0.1, 0.1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records::ProcessParams p;
        p.region_start = c.start;
        p.region_end = c.end;
        p.crossfade = c.crossfade;
        p.gain_db = c.gain_db;
        p.fade_in = c.fade_in;
        p.fade_out = c.fade_out;
        p.reverse = c.reverse;
        p.normalize = c.normalize;
        const ProcessedRegion whole = apply_fades_and_gain(src, 48000, p);
        // region_shape ignores reverse and normalize, so those cases need the full shape.
        const RegionShape sh = c.reverse || c.normalize ? full_region_shape(src, 48000, p)
                                                        : region_shape(kFrames, 48000, p);
        // The loop below indexes the whole result by this count, so a mismatch must end the test
        // first.
        ASSERT_EQ(sh.frames, whole.frames);
        EXPECT_EQ(sh.start, whole.start_frame);
        for (std::uint64_t f = 0; f < sh.frames; ++f) {
            float out[2];
            shaped_frame(sh, src.data(), kFrames, f, out);
            ASSERT_EQ(out[0], whole.samples[2 * f]) << f;
            ASSERT_EQ(out[1], whole.samples[2 * f + 1]) << f;
        }
    }
    records::ProcessParams p;
    p.region_start = 0.5;
    const RegionShape sh = region_shape(kFrames, 48000, p);
    // Starts non-zero so that the zeros must have been written.
    float out[2] = {1, 1};
    // Region frame 10 is source frame 24010, the first one past the 24010 available.
    shaped_frame(sh, src.data(), sh.start + 10, 10, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

}  // namespace
}  // namespace vesk::dsp
