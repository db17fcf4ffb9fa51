#include "analysis/waveform_peaks.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::analysis {
namespace {

TEST(WaveformPeaks, EntrySizes) {
    EXPECT_EQ(peak_entry_frames(std::nullopt), 256u);
    EXPECT_EQ(peak_entry_frames(1000000), 488u);
    EXPECT_EQ(peak_entry_frames(100), 16u);
    EXPECT_EQ(peak_entry_frames(100000000), 4096u);
}

TEST(WaveformPeaks, DeclaredMillionFrames) {
    // 1,000,000 frames in entries of 488: 2,049 whole entries and one partial.
    PeakCollector c(peak_entry_frames(1000000));
    std::vector<float> x(1000000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i % 488 == 0 ? (i / 488) % 7 : 0) / 8.0f;
    c.add(x, x.size(), 1);
    c.finish();
    ASSERT_EQ(c.entries().size(), 2050u);
    EXPECT_FLOAT_EQ(c.peak(), 6.0f / 8.0f);
    const auto bytes = waveform_peaks(c.entries(), c.peak());
    // Each byte covers 4 or 5 entries and shows their largest.
    for (std::size_t b = 0; b < 512; ++b) {
        const std::size_t first = b * 2050 / 512, end = (b + 1) * 2050 / 512;
        ASSERT_TRUE(end - first == 4 || end - first == 5);
        float v = 0;
        for (std::size_t i = first; i < end; ++i)
            v = std::max(v, c.entries()[i]);
        EXPECT_EQ(bytes[b], static_cast<std::uint8_t>(std::lround(v / c.peak() * 255.0f)));
    }
}

// Entries are taken several values at a time; they must be the largest absolute value
// of each entry's samples as one value at a time finds it, NaN skipped, whatever the
// buffer sizes, channel count and entry size.
TEST(WaveformPeaks, EntriesAreTheLargestOfEachEntry) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> special(0, 40);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -0.0f, -1e-40f, -3.0f};
    for (const std::uint64_t entry : {std::uint64_t{16}, std::uint64_t{37}, std::uint64_t{256}}) {
        for (const std::uint32_t ch : {1u, 2u, 3u}) {
            std::vector<float> x(5000 * ch);
            for (float& v : x) {
                const int s = special(gen);
                v = s < 5 ? odd[s] : value(gen);
            }
            PeakCollector c(entry);
            for (std::size_t at = 0, n = 1; at < 5000; at += n, n = n * 3 % 997 + 1)
                c.add(std::span<const float>(x).subspan(at * ch),
                      std::min<std::size_t>(n, 5000 - at), ch);
            c.finish();
            std::vector<float> want;
            float r = 0;
            for (std::size_t f = 0; f < 5000; ++f) {
                for (std::uint32_t k = 0; k < ch; ++k) {
                    const float v = std::fabs(x[f * ch + k]);
                    r = v > r ? v : r;
                }
                if ((f + 1) % entry == 0 || f + 1 == 5000) {
                    want.push_back(r);
                    r = 0;
                }
            }
            ASSERT_EQ(c.entries(), want) << entry << " frames, " << ch << " channels";
        }
    }
}

TEST(WaveformPeaks, ShortClipRepeatsEntries) {
    // 0.1 s at 44.1 kHz without a declared length: 18 entries of 256 frames.
    PeakCollector c(peak_entry_frames(std::nullopt));
    std::vector<float> x(4410 * 2);
    for (std::size_t i = 0; i < 4410; ++i) {
        x[2 * i] = 0.1f;
        x[2 * i + 1] = i / 256 == 5 ? -0.8f : 0.2f;  // the louder channel counts
    }
    x[20] = std::numeric_limits<float>::quiet_NaN();  // ignored
    c.add(x, 4410, 2);
    c.finish();
    ASSERT_EQ(c.entries().size(), 18u);
    EXPECT_FLOAT_EQ(c.peak(), 0.8f);
    const auto bytes = waveform_peaks(c.entries(), c.peak());
    for (std::size_t b = 0; b < 512; ++b) {
        const std::size_t entry = b * 18 / 512;
        EXPECT_EQ(bytes[b], entry == 5 ? 255 : 64) << b;  // 0.2 / 0.8 * 255 = 63.75
    }
}

TEST(WaveformPeaks, SilenceAndOddPeaks) {
    const std::vector<float> zeros(100, 0.0f);
    for (const auto v : waveform_peaks(zeros, 0.0f))
        EXPECT_EQ(v, 0);
    for (const auto v : waveform_peaks({}, 1.0f))
        EXPECT_EQ(v, 0);
    const std::vector<float> nan_entry{std::numeric_limits<float>::quiet_NaN(), 2.0f};
    const auto bytes = waveform_peaks(nan_entry, 1.0f);
    EXPECT_EQ(bytes[0], 0);      // NaN gives 0
    EXPECT_EQ(bytes[511], 255);  // above the peak is capped
}

}  // namespace
}  // namespace vesk::analysis
