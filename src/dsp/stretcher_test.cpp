/*
 * Checks the stretcher by ear-like measures on a generated sine: the pitch, counted from zero
 * crossings, and the output length. The live test primes a stretcher and then pulls fixed
 * 512-frame pieces as a voice would, while the offline test compares exact sizes for long, short
 * and single-frame inputs.
 */
#include "dsp/stretcher.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace vesk::dsp {
namespace {

std::vector<float> stereo_sine(double hz, std::size_t frames, std::uint32_t rate) {
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// Frequency from rising zero crossings of the left channel over [from, to) frames.
double frequency(const std::vector<float>& s, std::size_t from, std::size_t to,
                 std::uint32_t rate) {
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        // Strictly below zero, then at or above it, counts a crossing once even when a sample
        // lands exactly on zero.
        if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    }
    if (count < 2)
        return 0;
    // n crossings span n - 1 periods: crossings at frames 100, 200 and 300 at 44100 Hz give 2 *
    // 44100 / 200 = 441 Hz.
    return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

TEST(Stretcher, RealTimeKeepsPitchAtRateAndTransposes) {
    constexpr std::uint32_t kRate = 44100;
    const auto source = stereo_sine(440.0, kRate * 4, kRate);
    struct Case {
        double rate, semitones;
        bool formants;
        StretchEngine engine;
        double want_hz;
    } cases[] = {
        {1.5, 0.0, false, StretchEngine::Faster, 440.0},
        {0.75, 0.0, true, StretchEngine::Faster, 440.0},
        {1.0, 12.0, true, StretchEngine::Faster, 880.0},
        {1.25, -12.0, false, StretchEngine::Finer, 220.0},
    };
    for (const auto& c : cases) {
        auto st = Stretcher::create(kRate, c.semitones, c.formants, c.engine);
        // Priming as the voice start does it; the source starts at frame 0.
        std::size_t pos = 0;
        // Priming reads more source than it plays, so pos must follow every read for the pieces
        // below to continue without a jump.
        prime_stretcher(*st, c.rate, [&](float* out, std::size_t n) {
            std::copy(source.begin() + 2 * pos, source.begin() + 2 * (pos + n), out);
            pos += n;
        });
        const std::uint64_t starved_after_priming = st->starved_frames();
        st->set_rate(c.rate);
        std::vector<float> out;
        double carry = 0;
        std::vector<float> piece(2 * 512);
        // Two seconds of stereo output; the four-second source leaves room for the fastest case,
        // which uses about three seconds plus priming.
        while (out.size() < 2 * kRate * 2) {
            // The fraction of a frame left over is carried to the next piece, so the average input
            // matches the rate. At 1.5 a piece takes 768 frames and nothing is left.
            carry += 512 * c.rate;
            const auto m = static_cast<std::size_t>(carry);
            carry -= static_cast<double>(m);
            // The call reads from the old pos; afterwards pos skips both the m input frames and
            // any taken from ahead to catch up.
            pos += m
                   + st->process(source.data() + 2 * pos, m, piece.data(), 512,
                                 source.data() + 2 * (pos + m), Stretcher::kAheadFrames);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " semitones " << c.semitones);
        // After priming the stretcher keeps up with the pieces (catching up if needed).
        EXPECT_EQ(st->starved_frames() - starved_after_priming, 0u);
        // Zero crossings of a phase-vocoded sine wobble a little; a semitone is 6 %.
        EXPECT_NEAR(frequency(out, kRate / 2, 2 * kRate, kRate), c.want_hz, c.want_hz * 0.03);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Stretcher, OfflineExactLength) {
    constexpr std::uint32_t kRate = 48000;
    const auto source = stereo_sine(440.0, kRate, kRate);
    auto twice = stretch_offline(source, kRate, 2.0, 0.0, false);
    EXPECT_EQ(twice.size(), 2u * 24000u);
    // The window leaves out both ends, where the sine starts and stops abruptly.
    EXPECT_NEAR(frequency(twice, 2000, 22000, kRate), 440.0, 5.0);
    auto up = stretch_offline(source, kRate, 1.0, 0.5, true);
    EXPECT_EQ(up.size(), source.size());
    EXPECT_NEAR(frequency(up, 4000, 44000, kRate), 440.0 * std::pow(2.0, 0.5 / 12), 3.0);
    // A very short region still yields round(P / r) frames.
    std::vector<float> tiny(source.begin(), source.begin() + 600);
    // 600 floats are 300 frames, well below the padding threshold, and 300 / 1.5 = 200.
    EXPECT_EQ(stretch_offline(tiny, kRate, 1.5, 0.0, false).size(), 2u * 200u);
    EXPECT_EQ(stretch_offline({0.1f, 0.1f}, kRate, 4.0, 0.0, false).size(), 2u);
}

}  // namespace
}  // namespace vesk::dsp
