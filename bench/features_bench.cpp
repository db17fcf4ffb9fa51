// Feature extraction speed on one core, in seconds of audio per second, for a
// 45-second analysis block (the analysis driver's block length) at 44.1 and 48 kHz.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "features/feature_set.hpp"

namespace {

// A chord with a pulse of decaying clicks and some noise: every stage of the
// extraction has work (active frames, chroma peaks, pitch windows, onsets).
std::vector<float> music_like(double seconds, unsigned rate) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    std::uint32_t seed = 1;
    const double beat = 0.5;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.15
                   * (std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t)
                      + std::sin(2 * M_PI * 392.0 * t));
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        v += 0.6 * noise * std::exp(-std::fmod(t, beat) * 40.0) + 0.02 * noise;
        x[i] = static_cast<float>(v);
    }
    return x;
}

}  // namespace

int main() {
    std::printf("extract_features on a 45 s block, best of 5 runs, one thread\n");
    for (const unsigned rate : {44100u, 48000u}) {
        const auto block = music_like(45.0, rate);
        vesk::features::extract_features(block, rate);  // plans made
        double best = 1e30;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto f = vesk::features::extract_features(block, rate);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!f) {
                std::fprintf(stderr, "no features\n");
                return 1;
            }
            best = std::min(best, s);
        }
        std::printf("%u Hz: %.4f s per block, %.0fx real time\n", rate, best, 45.0 / best);
    }
    return 0;
}
