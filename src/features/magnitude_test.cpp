/*
 * Compares bin_magnitudes with std::hypot on chosen edge cases and on 100000 random pairs of bit
 * patterns. Results are compared as integers, so a difference in the last bit or in the sign of a
 * zero fails the test.
 */
#include "features/magnitude.hpp"

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::features {
namespace {

// The feature values depend on every bit of the magnitudes: they must be hypotf's.
TEST(BinMagnitudes, SameBitsAsHypot) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kTiny = std::numeric_limits<float>::denorm_min();
    // The pair of kMax must overflow to infinity only on the final rounding to float, the pair of
    // kTiny must not vanish, and an infinite part must win over a NaN.
    std::vector<std::complex<float>> bins = {
        {0, 0},       {-0.0f, 0},    {3, 4},    {kMax, kMax}, {kTiny, kTiny},
        {kInf, kNan}, {kNan, -kInf}, {kNan, 1}, {-kInf, 2},   {1e-30f, 1e30f},
    };
    // Random bit patterns cover every exponent (non-finite ones included).
    std::mt19937 gen(7);
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    for (int i = 0; i < 100000; ++i)
        bins.emplace_back(std::bit_cast<float>(static_cast<std::uint32_t>(gen())),
                          std::bit_cast<float>(static_cast<std::uint32_t>(gen())));
    std::vector<float> out(bins.size());
    bin_magnitudes(bins, out);
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const float want = std::hypot(bins[i].real(), bins[i].imag());
        // NaN is checked only as such, because its payload and sign bits may differ between the
        // two computations.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(out[i])) << i;
        else
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(want))
                << bins[i].real() << " " << bins[i].imag();
    }
}

}  // namespace
}  // namespace vesk::features
