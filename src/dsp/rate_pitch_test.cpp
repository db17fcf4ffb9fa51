#include "dsp/rate_pitch.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stop_token>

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

// Speeds and transpositions outside the range render exactly as its nearest end: no
// value makes the stretcher or the resampler allocate or work without bound.
TEST(ResampleAndStretch, OutOfRangeValuesRenderAsTheRangesEnds) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        records::Mode mode;
        double rate, semitones;
        double bound_rate, bound_semitones;
    } cases[] = {
        {records::Mode::kStretch, 1.0, -1000.0, 1.0, -48.0},
        {records::Mode::kStretch, 1.0, -150.0, 1.0, -48.0},
        {records::Mode::kStretch, 1.0, 1000.0, 1.0, 48.0},
        {records::Mode::kStretch, 1.0, inf, 1.0, 0.0},
        {records::Mode::kStretch, 1e-9, 0.0, 0.25, 0.0},
        {records::Mode::kStretch, 1e9, -200.0, 4.0, -48.0},
        {records::Mode::kStretch, 0.0, 3.0, 0.25, 3.0},
        {records::Mode::kStretch, -4.0, 0.0, 0.25, 0.0},
        {records::Mode::kRepitch, 1e-9, 0.0, 0.25, 0.0},
        {records::Mode::kRepitch, 1e9, 0.0, 4.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " semitones " << c.semitones);
        records::ProcessParams asked, bound;
        asked.mode = bound.mode = c.mode;
        asked.rate = c.rate;
        asked.semitones = c.semitones;
        bound.rate = c.bound_rate;
        bound.semitones = c.bound_semitones;
        auto out = resample_and_stretch(region_of(6000, 48000), asked);
        auto expected = resample_and_stretch(region_of(6000, 48000), bound);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_TRUE(expected);
        EXPECT_EQ(*out, *expected);
    }
}

// A clock that counts its reads; at read number `at` (the first is the stop's own, when
// it is made) it runs `then`, which may move its time on by an hour.
class ReadCountingClock final : public base::Clock {
  public:
    time_point now() const override {
        if (reads_++ == at_ && then_)
            then_();
        return start_ + offset_;
    }
    wall_time_point wall_now() const override { return {}; }
    void sleep_until(time_point) override {}

    int at_ = 0;
    std::function<void()> then_;
    mutable int reads_ = 0;
    mutable duration offset_{};
    time_point start_ = time_point() + std::chrono::hours(24);
};

// A long stretch or resampling looks at its stop between blocks: once the stop asks, it
// ends at the next look with the stop's reason, whether the program is closing or the
// render has run past its time limit, and does not go on through the minute of audio.
TEST(ResampleAndStretch, EndsBetweenBlocksWhenStopped) {
    for (const records::Mode mode : {records::Mode::kStretch, records::Mode::kRepitch}) {
        SCOPED_TRACE(mode == records::Mode::kStretch ? "stretch" : "repitch");
        records::ProcessParams p;
        p.mode = mode;
        p.rate = 1.5;
        p.semitones = mode == records::Mode::kStretch ? 12.0 : 0.0;
        // Past the stretcher's study of the minute (703 blocks), into its processing.
        const int at = mode == records::Mode::kStretch ? 720 : 20;
        for (const bool closing : {false, true}) {
            SCOPED_TRACE(closing ? "closing" : "time limit");
            std::stop_source program;
            ReadCountingClock clock;
            clock.at_ = at;
            clock.then_ = [&] {
                if (closing)
                    program.request_stop();
                else
                    clock.offset_ = std::chrono::hours(1);
            };
            const RenderStop stop(program.get_token(), clock, std::chrono::minutes(10));
            auto out = resample_and_stretch(region_of(48000 * 60, 48000), p, stop);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message,
                      closing ? "The render was stopped because the program is closing"
                              : "The render took too long and was stopped");
            EXPECT_GT(clock.reads_, at);
            EXPECT_LE(clock.reads_, at + 3) << "went on after the stop";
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
