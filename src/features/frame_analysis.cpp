/*
 * Computes the levels of overlapping frames and the constant tables for their spectral analysis.
 * frame_levels_db reads the samples directly, in batches as long as whole frames are available and
 * singly for the rest. frame_tables collects what hann_window, mel_filters and mfcc_basis produce
 * for one rate and frame length and keeps it in a small cache per thread, so callers need no
 * locking and repeated requests skip the trigonometry.
 */
#include "features/frame_analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace vesk::features {

std::vector<float> frame_levels_db(std::span<const float> x, std::size_t n, std::size_t hop,
                                   std::size_t frames) {
    std::vector<float> levels(frames);
    const auto level = [&](float sum) {
        // The small constant keeps the logarithm finite: a frame of zeros comes out at -120 dB,
        // and one with a mean square of 1 at about 0 dB.
        return 10.0f * std::log10(sum / static_cast<float>(n) + 1e-12f);
    };
    std::size_t k = 0;
    // Eight whole frames at a time: the squares of their samples once (frames overlap),
    // then eight independent running sums, each in the same order as one frame alone,
    // so the adds overlap without changing a bit.
    std::vector<float> squares(7 * hop + n);
    // The last frame of the batch starts at (k + 7) * hop and must fit completely. With n = 1024
    // and hop = 256 the first batch needs 7 * 256 + 1024 = 2816 samples.
    for (; k + 8 <= frames && (k + 7) * hop + n <= x.size(); k += 8) {
        const float* p = x.data() + k * hop;
        for (std::size_t i = 0; i < squares.size(); ++i)
            squares[i] = p[i] * p[i];
        std::array<float, 8> s{};
        const float* q = squares.data();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t f = 0; f < 8; ++f)
                s[f] += q[f * hop + i];
        for (std::size_t f = 0; f < 8; ++f)
            levels[k + f] = level(s[f]);
    }
    // Then four at a time.
    for (; k + 4 <= frames && (k + 3) * hop + n <= x.size(); k += 4) {
        const float* p0 = x.data() + k * hop;
        const float* p1 = p0 + hop;
        const float* p2 = p1 + hop;
        const float* p3 = p2 + hop;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            s0 += p0[i] * p0[i];
            s1 += p1[i] * p1[i];
            s2 += p2[i] * p2[i];
            s3 += p3[i] * p3[i];
        }
        levels[k] = level(s0);
        levels[k + 1] = level(s1);
        levels[k + 2] = level(s2);
        levels[k + 3] = level(s3);
    }
    // What is left may run past the end, so both limits are clamped. With 1000 samples, n = 512
    // and hop = 256, frame 2 sums samples 512 to 999, while frame 4 would start at 1024, sums
    // nothing and gets -120 dB.
    for (; k < frames; ++k) {
        const std::size_t from = std::min(x.size(), k * hop);
        const std::size_t to = std::min(x.size(), k * hop + n);
        float sum = 0.0f;
        for (std::size_t i = from; i < to; ++i)
            sum += x[i] * x[i];
        levels[k] = level(sum);
    }
    return levels;
}

std::vector<float> hann_window(std::size_t n) {
    std::vector<float> w(n);
    // Dividing by n rather than n - 1 makes the window periodic: n = 4 gives 0, 0.5, 1, 0.5, and
    // the next value would be the first one again.
    for (std::size_t i = 0; i < n; ++i)
        w[i] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(i) / static_cast<float>(n));
    return w;
}

std::vector<MelFilter> mel_filters(std::uint32_t sample_rate, std::size_t n) {
    const float rate = static_cast<float>(sample_rate);
    const float b = rate / static_cast<float>(n);
    const std::size_t half = n / 2;
    const float fmax = std::min(rate / 2.0f, 16000.0f);
    const auto mel = [](float f) {
        return 2595.0f * std::log10(1.0f + f / 700.0f);
    };
    // The subtracted constant is the mel value of 30 Hz, the lower end of the first filter.
    const float span = mel(fmax) - 47.293438f;
    // The 42 edges are evenly spaced in mel and converted back to Hz. Filter m rises from edge m
    // to edge m + 1 and falls to edge m + 2, so neighbouring triangles overlap by half their span
    // in mel.
    std::array<float, 42> edge{};
    for (std::size_t i = 0; i < edge.size(); ++i)
        edge[i] = 700.0f
                  * (std::pow(10.0f, (static_cast<float>(i) * span / 41.0f + 47.293438f) / 2595.0f)
                     - 1.0f);

    std::vector<MelFilter> filters(40);
    for (std::size_t m = 0; m < 40; ++m) {
        const float lo = edge[m];
        const float c = edge[m + 1];
        const float hi = edge[m + 2];
        // Bins s to t are those between lo and hi. At 44100 Hz and n = 1024 the bins lie about
        // 43.07 Hz apart, so the first filter, from 30 to about 150 Hz, covers bins 1 to 3.
        const float s_f = std::ceil(lo / b);
        const std::size_t s =
            std::min(half, s_f > 0.0f ? static_cast<std::size_t>(s_f) : std::size_t{0});
        const float t_f = std::floor(hi / b);
        const std::size_t t_raw = t_f > 0.0f ? static_cast<std::size_t>(t_f) : 0;
        // Keeping t at or above s makes the loop run at least once even if no bin falls between
        // the edges; the weight it then computes is negative and becomes 0.
        const std::size_t t = std::max(std::min(half, t_raw), s);
        MelFilter& f = filters[m];
        f.first_bin = s;
        bool any = false;
        for (std::size_t k = s; k <= t; ++k) {
            const float kb = static_cast<float>(k) * b;
            float weight = kb <= c ? (kb - lo) / (c - lo) : (hi - kb) / (hi - c);
            if (!(weight >= 0.0f))  // negative or NaN
                weight = 0.0f;
            any = any || weight > 0.0f;
            f.weights.push_back(weight);
        }
        // A triangle narrower than the bin spacing can miss every bin. It then takes the bin
        // nearest its centre with weight 1, so that no band is left empty; assign also discards
        // the zero weights collected above.
        if (!any) {
            const long centre = std::lround(c / b);
            f.first_bin = std::min(half, static_cast<std::size_t>(std::max(centre, 0L)));
            f.weights.assign(1, 1.0f);
        }
    }
    return filters;
}

MfccBasis mfcc_basis() {
    MfccBasis basis{};
    // The factor is sqrt(2 / 40), the orthonormal scale for 40 bands. Row 0 would be constant and
    // reflect only the overall level, so the rows start at 1.
    for (std::size_t k = 1; k <= 13; ++k)
        for (std::size_t j = 0; j < 40; ++j)
            basis[k - 1][j] = 0.2236068f
                              * std::cos(static_cast<float>(k) * 3.1415927f
                                         * (static_cast<float>(j) + 0.5f) / 40.0f);
    return basis;
}

const FrameTables& frame_tables(std::uint32_t sample_rate, std::size_t n) {
    // The tables sit behind a pointer so that references already handed out stay good when the
    // vector grows and moves its entries.
    struct Entry {
        std::uint32_t rate;
        std::size_t n;
        std::unique_ptr<FrameTables> tables;
    };
    // A handful of rates at most in practice; the oldest entry makes room beyond that.
    constexpr std::size_t kKept = 8;
    thread_local std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.rate == sample_rate && e.n == n)
            return *e.tables;
    if (cache.size() >= kKept)
        cache.erase(cache.begin());
    auto t = std::make_unique<FrameTables>();
    t->window = hann_window(n);
    t->long_window = hann_window(4 * n);
    t->filters = mel_filters(sample_rate, n);
    t->basis = mfcc_basis();
    cache.push_back({sample_rate, n, std::move(t)});
    return *cache.back().tables;
}

}  // namespace vesk::features
