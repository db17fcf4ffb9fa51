#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "features/chroma_tuning.hpp"
#include "features/spectral_peaks.hpp"

namespace vesk::features {
namespace {

TEST(ChromaTuning, OffsetAndFoldTable) {
    struct Case {
        int bin;  // all weight here; -1 = all zero, -2 = all equal
        std::int64_t offset;
        int top_class;  // -1: none
    };
    const std::vector<Case> cases = {
        {-1, 0, -1}, {90, 0, 9}, {93, 3, 9}, {96, -4, 10}, {119, -1, 0}, {0, 0, 0}, {-2, 0, -1},
    };
    for (const auto& c : cases) {
        FineChroma chroma{};
        if (c.bin >= 0)
            chroma[static_cast<std::size_t>(c.bin)] = 1.0f;
        if (c.bin == -2)
            chroma.fill(1.0f);
        const std::int64_t offset = tuning_offset(chroma);
        if (c.bin != -2) {
            EXPECT_EQ(offset, c.offset) << c.bin;
        }
        const Chroma12 folded = fold_chroma(chroma, offset);
        for (std::size_t p = 0; p < 12; ++p) {
            float expected = 0.0f;
            if (c.bin == -2)
                expected = 1.0f / 12.0f;
            else if (static_cast<int>(p) == c.top_class)
                expected = 1.0f;
            EXPECT_NEAR(folded[p], expected, 1e-6f) << c.bin << " class " << p;
        }
    }
    // With offset 3, class 9 (A) collects bins 88..97.
    FineChroma chroma{};
    chroma[88] = 1.0f;
    chroma[97] = 1.0f;
    chroma[98] = 2.0f;
    const Chroma12 folded = fold_chroma(chroma, 3);
    EXPECT_FLOAT_EQ(folded[9], 0.5f);
    EXPECT_FLOAT_EQ(folded[10], 0.5f);
}

TEST(SpectralPeaks, FineChromaBins) {
    EXPECT_EQ(fine_chroma_bin(440.0f), 90u);
    EXPECT_EQ(fine_chroma_bin(880.0f), 90u);
    EXPECT_EQ(fine_chroma_bin(466.1638f), 100u);
    EXPECT_EQ(fine_chroma_bin(261.62556f), 0u);
    // Just below C rounds to 120, which is bin 0.
    EXPECT_EQ(fine_chroma_bin(261.62556f * std::pow(2.0f, -0.04f / 12.0f)), 0u);
    EXPECT_EQ(fine_chroma_bin(261.62556f * std::pow(2.0f, -0.06f / 12.0f)), 119u);
}

// A spectrum with 1 Hz bins and triangular peaks (offset 0) at the given frequencies.
std::vector<std::complex<float>> spectrum(const std::vector<std::pair<int, float>>& peaks) {
    std::vector<std::complex<float>> s(8193);
    for (const auto& [bin, mag] : peaks) {
        s[static_cast<std::size_t>(bin)] = mag;
        s[static_cast<std::size_t>(bin - 1)] = mag * 0.5f;
        s[static_cast<std::size_t>(bin + 1)] = mag * 0.5f;
    }
    return s;
}

TEST(SpectralPeaks, PeaksAndOvertoneDamping) {
    const auto peaks = spectral_peaks(spectrum({{200, 1.0f}, {600, 0.8f}}), 1.0f);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_FLOAT_EQ(peaks[0].frequency, 200.0f);
    EXPECT_FLOAT_EQ(peaks[0].magnitude, 1.0f);
    EXPECT_FLOAT_EQ(peaks[1].frequency, 600.0f);
    EXPECT_FLOAT_EQ(peaks[1].magnitude, 0.8f);

    const std::size_t b200 = fine_chroma_bin(200.0f);
    const std::size_t b600 = fine_chroma_bin(600.0f);
    struct Case {
        std::vector<std::pair<int, float>> peaks;
        float damped_ratio;  // weight of 600 Hz in the damped chroma relative to the plain one
    };
    const std::vector<Case> cases = {
        {{{200, 1.0f}, {600, 0.8f}}, 0.2f},  // third partial of a strong fundamental
        {{{200, 0.3f}, {600, 1.0f}}, 1.0f},  // the lower peak is under half as strong
        {{{200, 1.0f}, {500, 0.8f}}, 1.0f},  // ratio 2.5 is no partial
    };
    for (const auto& c : cases) {
        ChromaAccumulator acc;
        acc.add_frame(spectrum(c.peaks), 1.0f);
        const ChromaResult r = acc.finish();
        const std::size_t upper = fine_chroma_bin(static_cast<float>(c.peaks[1].first));
        const float plain = r.fine_chroma[upper] / r.fine_chroma[b200];
        const float damped = r.fine_chroma_damped[upper] / r.fine_chroma_damped[b200];
        EXPECT_NEAR(damped / plain, c.damped_ratio, 1e-5f);
    }
    // Octaves are never damped: 200 and 400 Hz share their bin in both chromas.
    ChromaAccumulator octave;
    octave.add_frame(spectrum({{200, 1.0f}, {400, 0.9f}}), 1.0f);
    const ChromaResult r = octave.finish();
    EXPECT_EQ(r.fine_chroma, r.fine_chroma_damped);
    EXPECT_NE(b600, b200);
}

TEST(SpectralPeaks, SilenceGivesZerosAndFlatChromaNoTonalness) {
    ChromaAccumulator silent;
    silent.add_frame(std::vector<std::complex<float>>(8193, {1e-10f, 0.0f}), 1.0f);
    silent.add_frame(std::vector<std::complex<float>>(3), 1.0f);  // too short: nothing
    const ChromaResult z = silent.finish();
    EXPECT_EQ(z.fine_chroma, FineChroma{});
    EXPECT_EQ(z.fine_chroma_damped, FineChroma{});
    EXPECT_EQ(z.chroma12, Chroma12{});
    EXPECT_EQ(z.tuning, 0);
    EXPECT_EQ(z.tonalness, 0.0f);

    // One peak on every semitone (C2 upwards): an even chroma12, tonalness 0.
    std::vector<std::pair<int, float>> semis;
    ChromaAccumulator even;
    for (int p = 0; p < 12; ++p) {
        const float f = 65.406f * std::pow(2.0f, static_cast<float>(p) / 12.0f) * 8.0f;
        std::vector<std::complex<float>> s(65537);  // 0.125 Hz bins
        const auto bin = static_cast<std::size_t>(std::lround(f * 8.0f));
        s[bin] = 1.0f;
        s[bin - 1] = 0.5f;
        s[bin + 1] = 0.5f;
        even.add_frame(s, 0.125f);
    }
    const ChromaResult e = even.finish();
    EXPECT_NEAR(std::accumulate(e.chroma12.begin(), e.chroma12.end(), 0.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(e.tonalness, 0.0f, 1e-3f);
}

}  // namespace
}  // namespace vesk::features
