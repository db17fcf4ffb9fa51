/*
 * Scores a chroma against 24 rotated profiles and keeps the two highest results, one as the answer
 * and the gap between them as its margin. The chroma is centred once in the matcher, while each
 * correlation call centres its own profile, so scaling the input by a positive factor leaves the
 * result unchanged.
 */
#include "detect/key_profiles.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace vesk::detect {
namespace {

// Weights by the interval in semitones above the tonic.
constexpr std::array<double, 12> kMajor{2, 0, 1, 0, 1, 1, 0, 1.5, 0, 1, 0, 1};
constexpr std::array<double, 12> kMinor{2, 0, 1, 1.5, 0, 1, 0, 1.5, 1, 0, 1, 0};

double correlation(const std::array<double, 12>& profile, std::size_t tonic,
                   const std::array<double, 12>& xc, double a) {
    double mean = 0;
    for (const double v : profile)
        mean += v;
    mean /= 12.0;
    double p = 0, dot = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        // Adding 12 before subtracting keeps the unsigned index from wrapping below zero. With
        // tonic 9 and k = 0 the index is 3, the weight for a minor third above A.
        const double pc = profile[(k + 12 - tonic) % 12] - mean;
        p += pc * pc;
        dot += pc * xc[k];
    }
    // A flat chroma has a = 0 and scores 0 here instead of dividing by zero.
    if (!(p > 0) || !(a > 0))
        return 0;
    return dot / std::sqrt(p * a);
}

}  // namespace

KeyEstimate match_key_profiles(std::span<const float, 12> x) {
    double s = 0;
    for (const float v : x)
        s += static_cast<double>(v);
    if (!(s > 0))
        return {};
    std::array<double, 12> xc{};
    double a = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        xc[k] = static_cast<double>(x[k]) - s / 12.0;
        a += xc[k] * xc[k];
    }
    KeyEstimate out;
    double best = 0, second = -std::numeric_limits<double>::infinity();
    bool first = true;
    for (std::size_t t = 0; t < 12; ++t) {
        for (std::uint8_t mode = 0; mode < 2; ++mode) {
            const double c = correlation(mode == 0 ? kMajor : kMinor, t, xc, a);
            // The first score seeds best even when it is negative.
            if (first) {
                best = c;
                out.mode = mode;
                out.tonic = static_cast<std::uint8_t>(t);
                first = false;
            } else if (c > best) {
                second = best;
                best = c;
                out.mode = mode;
                out.tonic = static_cast<std::uint8_t>(t);
            } else if (c > second) {
                second = c;
            }
        }
    }
    out.correlation = static_cast<float>(best);
    out.margin = static_cast<float>(best - second);
    return out;
}

}  // namespace vesk::detect
