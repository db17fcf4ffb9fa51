#include "analysis/loudness_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

namespace vesk::analysis {
namespace {

struct Part {
    std::uint32_t channels;
    std::uint32_t rate;
    std::size_t frames;
};

// Noise whose level drifts, so that both gates have blocks to drop.
std::vector<float> drifting_noise(const Part& p, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> x(p.frames * p.channels);
    for (std::size_t i = 0; i < p.frames; ++i)
        for (std::uint32_t c = 0; c < p.channels; ++c)
            x[i * p.channels + c] =
                noise(gen)
                * static_cast<float>(std::pow(std::sin(static_cast<double>(i) * 4.0 / p.rate), 4)
                                     * (1.0 + c));
    return x;
}

// What the EBU R128 library itself measures for the same buffers, in the same
// format changes, with the meter's floor and finiteness rules.
std::optional<double> library_loudness(const std::vector<Part>& parts,
                                       const std::vector<std::vector<float>>& audio,
                                       std::size_t chunk) {
    ebur128_state* st = ebur128_init(parts[0].channels, parts[0].rate, EBUR128_MODE_I);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            ebur128_change_parameters(st, parts[k].channels, parts[k].rate);
        for (std::size_t at = 0; at < parts[k].frames; at += chunk)
            ebur128_add_frames_float(st, audio[k].data() + at * parts[k].channels,
                                     std::min(chunk, parts[k].frames - at));
    }
    double lufs = 0;
    const int rc = ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    if (rc != EBUR128_SUCCESS || !std::isfinite(lufs) || !(lufs > kLoudnessFloor))
        return std::nullopt;
    return lufs;
}

// The loudness is stored and compared between files: it must be the library's, bit for
// bit, whatever the channel count, rate, length, buffer size or format change.
TEST(LoudnessMeter, SameBitsAsTheLibrary) {
    const std::vector<std::vector<Part>> cases = {
        {{1, 44100, 88200}},
        {{2, 44100, 150000}},
        {{3, 48000, 100000}},
        {{2, 8000, 30000}},
        {{1, 11025, 4410}},   // just over one 400 ms block
        {{2, 44100, 17000}},  // shorter than a block: no loudness
        {{2, 96000, 200000}},
        {{2, 192000, 100000}},
        {{2, 44100, 50000}, {1, 22050, 40000}},  // format changes keep the blocks
        {{1, 48000, 30000}, {3, 44100, 60000}},
        {{4, 44100, 60000}},  // the library's own channel weights
        {{6, 48000, 60000}},
        {{2, 44100, 0}},
        // Ending at each 100 ms step of the ring, and between steps.
        {{2, 44100, 4410 * 13}},
        {{2, 44100, 4410 * 14}},
        {{2, 44100, 4410 * 15 + 7}},
        {{1, 48000, 4800 * 16}},
        {{3, 44100, 4410 * 9 - 1}},
        {{2, 44100, 4410 * 6 + 100}, {2, 48000, 4800 * 7 + 5}},  // a change mid-ring
    };
    std::uint32_t seed = 1;
    for (const auto& parts : cases) {
        std::vector<std::vector<float>> audio;
        for (const Part& p : parts)
            audio.push_back(drifting_noise(p, seed++));
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{1152}, std::size_t{4096}, std::size_t{1} << 20}) {
            if (chunk == 1 && parts[0].frames > 20000)
                continue;
            LoudnessMeter meter;
            for (std::size_t k = 0; k < parts.size(); ++k)
                for (std::size_t at = 0; at < parts[k].frames; at += chunk) {
                    const std::size_t n = std::min(chunk, parts[k].frames - at);
                    meter.add(std::span<const float>(audio[k]).subspan(at * parts[k].channels), n,
                              parts[k].channels, parts[k].rate);
                }
            const std::optional<double> want = library_loudness(parts, audio, chunk);
            const std::optional<double> got = meter.integrated();
            ASSERT_EQ(got.has_value(), want.has_value())
                << parts[0].channels << " ch " << parts[0].rate << " Hz, chunk " << chunk;
            if (want) {
                EXPECT_EQ(*got, *want)
                    << parts[0].channels << " ch " << parts[0].rate << " Hz, chunk " << chunk;
            }
        }
    }
}

TEST(LoudnessMeter, SilenceAndFloor) {
    LoudnessMeter silent;
    const std::vector<float> zeros(2 * 44100, 0.0f);
    silent.add(zeros, 44100, 2, 44100);
    EXPECT_FALSE(silent.integrated());

    LoudnessMeter quiet;  // about -80 LUFS: measured, but under the floor
    std::vector<float> x(44100);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 1e-4f * static_cast<float>(std::sin(static_cast<double>(i) * 0.1));
    quiet.add(x, x.size(), 1, 44100);
    EXPECT_FALSE(quiet.integrated());
}

}  // namespace
}  // namespace vesk::analysis
