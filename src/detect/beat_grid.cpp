#include "detect/beat_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/saturating.hpp"

namespace vesk::detect {
namespace {

constexpr float kTiny = 1.1920929e-7f;  // 2^-23
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct WeightedOnset {
    double time;  // frames since the analysis start
    double weight;
};

struct BestPeriod {
    double score = 0;
    double period = 0;
    std::array<std::complex<double>, 4> sums{};
};

// Largest value of env[lo .. hi] (inclusive, cut to the envelope), from 0, NaN skipped.
float window_max(std::span<const float> env, double lo, double hi) {
    const double first = std::max(std::floor(lo), 0.0);
    const double last = std::min(std::ceil(hi), static_cast<double>(env.size()) - 1.0);
    float m = 0;
    if (!(last >= first))
        return m;
    const auto a = static_cast<std::size_t>(first);
    const auto b = static_cast<std::size_t>(last);
    for (std::size_t i = a; i <= b; ++i)
        if (env[i] > m)
            m = env[i];
    return m;
}

float range_max(std::span<const float> env, std::size_t a, std::size_t e) {
    float m = 0;
    for (std::size_t i = a; i < e; ++i)
        if (env[i] > m)
            m = env[i];
    return m;
}

// Circular sums of the onsets at harmonics 1..4 of the period; keeps the period when
// its strongest harmonic beats the best so far.
void beat_phase_coherence(const std::vector<WeightedOnset>& onsets, double total, BestPeriod& best,
                          double period) {
    std::array<std::complex<double>, 4> sums{};
    for (const WeightedOnset& o : onsets) {
        const double theta = kTwoPi * o.time / period;
        for (std::size_t h = 0; h < 4; ++h) {
            const double ht = static_cast<double>(h + 1) * theta;
            sums[h] += o.weight * std::complex<double>(std::cos(ht), std::sin(ht));
        }
    }
    double score = 0;
    for (const auto& s : sums)
        score = std::max(score, std::abs(s));
    score /= total;
    if (score > best.score) {
        best.score = score;
        best.period = period;
        best.sums = sums;
    }
}

// Angle in [0, 2 pi).
double angle_of(std::complex<double> z) {
    double a = std::fmod(std::atan2(z.imag(), z.real()), kTwoPi);
    if (a < 0)
        a += kTwoPi;
    if (a >= kTwoPi)
        a = 0;
    return a;
}

struct Grid {
    std::span<const float> flux;
    std::span<const float> low_flux;
    double first = 0;   // Y, frames
    double period = 0;  // P, frames
    std::size_t beats = 0;
    float flux_max = 0;
    float low_max = 0;
};

std::vector<double> beat_strengths(const Grid& g) {
    std::vector<double> s(g.beats);
    const double low_div = std::max(g.low_max, kTiny);
    for (std::size_t i = 0; i < g.beats; ++i) {
        const double c = g.first + static_cast<double>(i) * g.period;
        const double lo = c - 0.1 * g.period, hi = c + 0.1 * g.period;
        s[i] = 0.3 * window_max(g.flux, lo, hi) / g.flux_max
               + 0.7 * window_max(g.low_flux, lo, hi) / low_div;
    }
    return s;
}

std::vector<double> phase_means(const std::vector<double>& strengths, std::size_t bar) {
    const std::size_t bars = strengths.size() / bar;
    std::vector<double> means(bar, 0.0);
    for (std::size_t q = 0; q < bar; ++q) {
        double sum = 0;
        for (std::size_t k = 0; k < bars; ++k)
            sum += strengths[q + k * bar];
        means[q] = sum / static_cast<double>(bars);
    }
    return means;
}

std::size_t subdivision_strength(const Grid& g, double fraction) {
    std::size_t count = 0;
    const float floor_level = 0.08f * g.flux_max;
    for (std::size_t i = 0; i < g.beats; ++i) {
        const double c = g.first + static_cast<double>(i) * g.period;
        const double at = c + fraction * g.period;
        const float x = window_max(g.flux, at - 0.045 * g.period, at + 0.045 * g.period);
        const float y = 0.18f * window_max(g.flux, c - 0.1 * g.period, c + 0.1 * g.period);
        if (x >= std::max(y, floor_level))
            ++count;
    }
    return count;
}

}  // namespace

std::optional<BeatGridFit> fit_beat_grid_and_meter(std::span<const float> flux,
                                                   std::span<const float> low_flux, double fps,
                                                   std::size_t start, double bpm, ClipShape shape) {
    // Analysis range.
    const double p0 = 60.0 * fps / bpm;
    const std::size_t quarter = base::saturating_cast<std::size_t>(p0 / 4.0);
    const std::size_t a = start < quarter ? 0 : start - quarter;
    const std::size_t e = std::min(flux.size(), low_flux.size());
    // A start beyond the envelopes finds nothing rather than reading past them.
    if (start > e || a >= e)
        return std::nullopt;

    const float fmax = range_max(flux, a, e);
    const float lmax = range_max(low_flux, a, e);
    if (fmax <= kTiny)
        return std::nullopt;

    // Onsets, collected once for every period tried.
    std::vector<WeightedOnset> onsets;
    double total = 0;
    for (std::size_t p = a; p < e; ++p) {
        float w = 0.2f * flux[p] / fmax;
        if (lmax > kTiny)
            w += 0.8f * low_flux[p] / lmax;
        if (w >= 0.08f) {
            onsets.push_back({static_cast<double>(p - a), static_cast<double>(w)});
            total += static_cast<double>(w);
        }
    }
    if (onsets.size() < 8 || !(total > 0))
        return std::nullopt;

    // Period: coarse steps of 0.05 %, then fine steps of 0.01 % around the best.
    BestPeriod best;
    best.period = p0;
    for (int k = -24; k <= 24; ++k)
        beat_phase_coherence(onsets, total, best, p0 * (1.0 + 0.0005 * k));
    const double coarse = best.period;
    for (int j = -4; j <= 4; ++j)
        beat_phase_coherence(onsets, total, best, coarse + j * 0.0001 * p0);
    if (best.score < 0.18)
        return std::nullopt;
    const double period = best.period;
    std::array<double, 4> m{};
    for (std::size_t h = 0; h < 4; ++h)
        m[h] = std::abs(best.sums[h]) / total;

    // Phase: the strongest harmonic places the beat, the first picks which of its
    // positions is the beat.
    std::size_t strongest = 0;
    for (std::size_t h = 1; h < 4; ++h)
        if (m[h] >= m[strongest])
            strongest = h;
    const double harmonic = static_cast<double>(strongest + 1);
    const double a1 = angle_of(best.sums[0]) * period / kTwoPi;
    const double ah = angle_of(best.sums[strongest]) * period / (kTwoPi * harmonic);
    const double d = period / harmonic;
    double y = std::fmod(std::round((a1 - ah) / d) * d + ah, period);
    if (y < 0)
        y += std::abs(period);
    y += static_cast<double>(a);
    if (y - period >= static_cast<double>(start) - 0.22 * period)
        y = std::max(y - period, 0.0);

    const double whole = std::floor((static_cast<double>(e) - y) / period);
    if (!(whole >= 4))
        return std::nullopt;
    Grid g{flux, low_flux, y, period, base::saturating_cast<std::size_t>(whole), fmax, lmax};

    records::Rhythm r;
    r.first_beat = y / fps;
    r.beat_seconds = period / fps;

    // Meter: the bar length whose strongest position stands out most.
    const std::vector<double> strengths = beat_strengths(g);
    float best_margin = 0.2f;
    for (std::size_t bar = 2; bar <= 4; ++bar) {
        if (g.beats / bar < 3)
            continue;
        const std::vector<double> means = phase_means(strengths, bar);
        std::vector<std::size_t> order(bar);
        for (std::size_t q = 0; q < bar; ++q)
            order[q] = q;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t l, std::size_t rr) { return means[l] > means[rr]; });
        const double first = means[order[0]];
        const double margin =
            (first - means[order[1]]) / std::max(first, static_cast<double>(kTiny));
        if (margin > static_cast<double>(best_margin)) {
            r.downbeat = static_cast<std::uint8_t>(order[0]);
            r.bar_beats = static_cast<std::uint8_t>(bar);
            best_margin = static_cast<float>(margin);
        }
    }
    // A pattern that repeats every two beats (kick and snare, kick and snare) is half of
    // a 4-beat bar, not a bar of its own: read it as 4-beat bars, so that bars count as a
    // 4/4 track counts them. Which beat of the two the bar starts on the accents cannot
    // tell (a backbeat is often the louder one): a loop starts on a bar, so its bars start
    // on the grid beat nearest its music start; elsewhere on the stronger of the
    // pattern's two places in the 4-beat bar.
    const std::uint8_t heard = r.bar_beats.value_or(0);
    if (r.bar_beats == 2) {
        if (shape == ClipShape::loop) {
            const double from_start = std::round((static_cast<double>(start) - y) / period);
            r.downbeat = static_cast<std::uint8_t>(
                base::saturating_cast<std::size_t>(std::max(from_start, 0.0)) % 4);
        } else {
            const std::vector<double> means = phase_means(strengths, 4);
            const std::size_t half = *r.downbeat;
            r.downbeat = static_cast<std::uint8_t>(means[half + 2] > means[half] ? half + 2 : half);
        }
        r.bar_beats = 4;
    }

    // Subdivision.
    const double n = static_cast<double>(g.beats);
    const double c_half = static_cast<double>(subdivision_strength(g, 1.0 / 2.0));
    const double c_third = static_cast<double>(subdivision_strength(g, 1.0 / 3.0));
    const double c_two_thirds = static_cast<double>(subdivision_strength(g, 2.0 / 3.0));
    const double c_quarter = static_cast<double>(subdivision_strength(g, 1.0 / 4.0));
    const double c_three_quarters = static_cast<double>(subdivision_strength(g, 3.0 / 4.0));
    const double s2 = c_half / n;
    const double s3 = std::min(c_third, c_two_thirds) / n;
    const double s4 = std::min({c_quarter, c_three_quarters, c_half}) / n;
    const double m2 = m[1], m3 = m[2], m4 = m[3];
    const bool triplet_onsets = s3 >= 0.25 && s3 > s4 + 0.1 && s3 > 0.85 * s2;
    if ((m3 >= 0.18 && (m3 > 1.13 * std::max(m2, m4) || triplet_onsets))
        || (m3 < 0.18 && triplet_onsets))
        r.subdivision = 3;
    else if (s4 >= 0.25 && s4 > s3 + 0.1)
        r.subdivision = 4;
    else if (s2 >= 0.3 && s3 < 0.25 && s4 < 0.25)
        r.subdivision = 2;
    return BeatGridFit{r, heard};
}

std::optional<records::Rhythm> fit_beat_grid(std::span<const float> flux,
                                             std::span<const float> low_flux, double fps,
                                             std::size_t start, double bpm, ClipShape shape) {
    auto fit = fit_beat_grid_and_meter(flux, low_flux, fps, start, bpm, shape);
    if (!fit)
        return std::nullopt;
    return fit->rhythm;
}

}  // namespace vesk::detect
