/*
 * Walks the samples once, block by block, to build an RMS envelope, and takes the crest factor's
 * sample peak and total energy in the same pass. The envelope's highest value p and its block k
 * are then the reference for attack, decay, active span and the levels after the peak. Times are
 * counted in blocks, multiplied by dt and stored as log10 of seconds. The onset rate comes from
 * the caller's flux at its own frame rate, not from this envelope.
 */
#include "features/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::features {

float onset_rate(std::span<const float> flux, float frames_per_second) {
    const std::size_t n = flux.size();
    std::size_t count = 0;
    // Under three values no frame has two neighbours, so the count is set to 1. A flat flux ends
    // at 1 too: its threshold equals its maximum, which nothing exceeds.
    if (n < 3) {
        count = 1;
    } else {
        std::vector<float> sorted(flux.begin(), flux.end());
        std::sort(sorted.begin(), sorted.end());
        const float med = sorted[n / 2];
        const float top = sorted[n - 1];
        // A quarter of the way from median to maximum: 2 and 10 give 4.
        const float threshold = med + 0.25f * (top - med);
        bool counted = false;
        std::size_t last = 0;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const bool peak =
                flux[i] > threshold && flux[i] >= flux[i - 1] && flux[i] > flux[i + 1];
            // The gap is measured from the last counted peak, and `counted` lets the first one in
            // even before frame 4.
            if (peak && (!counted || i >= last + 4)) {
                ++count;
                counted = true;
                last = i;
            }
        }
        count = std::max<std::size_t>(count, 1);
    }
    const float seconds = static_cast<float>(n) / frames_per_second;
    return static_cast<float>(count) / std::max(seconds, 0.05f);
}

void envelope_features(std::span<const float> x, std::uint32_t rate, std::span<const float> flux,
                       float frames_per_second, std::array<float, 61>& vector) {
    if (rate == 0 || x.empty())
        return;
    const std::size_t step = std::max<std::size_t>(1, rate / 400);
    const float dt = static_cast<float>(step) / static_cast<float>(rate);
    // Rounded up: 4410 samples in steps of 110 make 41 blocks. The last holds 10 samples, and its
    // sum is divided by 10, not 110.
    std::vector<float> env((x.size() + step - 1) / step);
    // The crest factor's peak and sum of squares over all samples are taken in the same
    // walk, each in sample order.
    float peak = 0.0f;
    double squares = 0.0;
    for (std::size_t b = 0; b < env.size(); ++b) {
        const std::size_t from = b * step;
        const std::size_t to = std::min(x.size(), from + step);
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const double square = static_cast<double>(x[i]) * static_cast<double>(x[i]);
            sum += square;
            squares += square;
            if (std::fabs(x[i]) > peak)
                peak = std::fabs(x[i]);
        }
        env[b] = static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)));
    }
    const std::size_t big_k = env.size();
    float p = 0.0f;
    std::size_t k = 0;
    for (std::size_t j = 0; j < big_k; ++j) {
        if (env[j] > p) {
            p = env[j];
            k = j;
        }
    }
    // Without a positive peak, the ratios and logarithms below would divide by 0 or take log10 of
    // 0.
    if (!(p > 0.0f))
        return;

    const auto first_at_least = [&](float level, std::size_t fallback) {
        for (std::size_t j = 0; j < big_k; ++j)
            if (env[j] >= level)
                return j;
        return fallback;
    };
    // Attack: 10 % to 90 % of the peak.
    const std::size_t a10 = first_at_least(0.1f * p, 0);
    const std::size_t a90 = first_at_least(0.9f * p, k);
    // A sound at full level from its first block has a10 equal to a90; counting one block keeps
    // log10 away from 0.
    const std::size_t attack = std::max<std::size_t>(a90 > a10 ? a90 - a10 : 0, 1);
    vector[45] = std::log10(static_cast<float>(attack) * dt);
    // Decay: from the peak to below 10 %.
    std::size_t e = big_k;
    for (std::size_t j = k; j < big_k; ++j) {
        if (env[j] < 0.1f * p) {
            e = j;
            break;
        }
    }
    vector[46] = std::log10(static_cast<float>(std::max<std::size_t>(e - k, 1)) * dt);
    // Temporal centroid.
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t j = 0; j < big_k; ++j) {
        weighted += static_cast<double>(j) * static_cast<double>(dt) * static_cast<double>(env[j]);
        total += static_cast<double>(env[j]);
    }
    vector[47] = std::log10(static_cast<float>(weighted / total) + 0.001f);
    // Active span above 1 % of the peak.
    const std::size_t s1 = first_at_least(0.01f * p, 0);
    std::size_t e1 = big_k;
    // e1 is one past the last block that passes. Block k passes both searches, so the span is at
    // least one block.
    for (std::size_t j = big_k; j-- > 0;) {
        if (env[j] >= 0.01f * p) {
            e1 = j + 1;
            break;
        }
    }
    vector[48] = std::log10(static_cast<float>(e1 - s1) * dt + 0.005f);
    // Crest factor over all samples.
    const float rms = static_cast<float>(std::sqrt(squares / static_cast<double>(x.size())));
    vector[49] = 20.0f * std::log10(peak / std::max(rms, 1e-9f));
    // Level after the peak.
    static constexpr std::array<float, 8> kTimes{0.01f, 0.025f, 0.05f, 0.1f,
                                                 0.2f,  0.4f,   0.8f,  1.6f};
    for (std::size_t i = 0; i < kTimes.size(); ++i) {
        // With dt at 0.0025 s, 0.01 s after the peak is block k + 4.
        const std::size_t j = k + static_cast<std::size_t>(std::round(kTimes[i] / dt));
        vector[50 + i] =
            j < big_k ? std::max(20.0f * std::log10(std::max(env[j] / p, 1e-6f)), -60.0f) : -60.0f;
    }
    vector[58] = onset_rate(flux, frames_per_second);
}

}  // namespace vesk::features
