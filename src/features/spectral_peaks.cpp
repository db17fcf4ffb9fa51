/*
 * Reduces spectra to a histogram of pitch classes with ten bins per semitone. For each frame,
 * add_frame takes the local maxima from spectral_peaks, places them with fine_chroma_bin and adds
 * them to two running histograms, a plain one and one in which likely overtones count less. finish
 * scales both to a sum of 1 and derives tuning, chroma12 and tonalness from the plain one; it
 * changes no state.
 */
#include "features/spectral_peaks.hpp"

#include <algorithm>
#include <cmath>

#include "features/magnitude.hpp"

namespace vesk::features {

std::vector<SpectralPeak> spectral_peaks(std::span<const std::complex<float>> spectrum,
                                         float bin_width) {
    std::vector<SpectralPeak> peaks;
    // A spectrum too short for one neighbour on each side has no peaks.
    if (spectrum.size() < 4 || !(bin_width > 0.0f))
        return peaks;
    // Peaks are sought from 50 Hz to 5 kHz; with bins 10 Hz apart k runs from 5 to 499. The limits
    // leave room for the neighbours k - 1 and k + 1, which the comparison and the interpolation
    // read.
    const std::size_t lo =
        std::max<std::size_t>(static_cast<std::size_t>(std::floor(50.0f / bin_width)), 2);
    const std::size_t hi = std::min<std::size_t>(
        static_cast<std::size_t>(std::floor(5000.0f / bin_width)), spectrum.size() - 2);
    if (lo >= hi)
        return peaks;
    // Magnitudes of bins lo-1 .. hi, once each.
    thread_local std::vector<float> mags;
    // The buffer keeps its capacity between calls on a thread, which saves an allocation per
    // frame.
    mags.resize(hi - lo + 2);
    bin_magnitudes(spectrum.subspan(lo - 1, hi - lo + 2), mags);
    const auto mag = [&](std::size_t k) {
        return mags[k - (lo - 1)];
    };
    float m = 0.0f;
    for (std::size_t k = lo; k < hi; ++k) {
        const float v = mag(k);
        if (v > m)  // NaN never wins
            m = v;
    }
    if (m <= 1e-9f)
        return peaks;
    float prev = mag(lo - 1);
    float cur = mag(lo);
    for (std::size_t k = lo; k < hi; ++k) {
        const float next = mag(k + 1);
        // A peak needs at least 1 % of the strongest magnitude. Being strict on one side only
        // reports a top of two equal bins once, at the lower bin.
        if (cur >= 0.01f * m && cur > prev && cur >= next) {
            // The parabola is fitted to logarithms, so neighbours of zero are raised to 1e-12
            // first. cur needs no such floor, since it is at least 1 % of a maximum above 1e-9.
            const float a = std::log(std::max(prev, 1e-12f));
            const float p = std::log(cur);
            const float c = std::log(std::max(next, 1e-12f));
            const float den = a - 2.0f * p + c;
            float offset = 0.0f;
            if (std::fabs(den) > 1e-9f)
                offset = std::clamp(0.5f * (a - c) / den, -0.5f, 0.5f);
            peaks.push_back({(static_cast<float>(k) + offset) * bin_width, cur / m});
        }
        prev = cur;
        cur = next;
    }
    return peaks;
}

std::size_t fine_chroma_bin(float frequency) {
    const float position = 12.0f * std::log2(frequency / 440.0f) + 69.0f;
    // fmod keeps the sign, hence the correction for negative positions. 440 Hz has position 69, q
    // = 9 and bin 90.
    float q = std::fmod(position, 12.0f);
    if (q < 0.0f)
        q += 12.0f;
    const long bin = std::lround(10.0f * q);  // halves away from zero
    if (bin < 0)                              // NaN frequency
        return 0;
    // Rounding can reach 120, which is bin 0 of the next octave: q = 11.97 gives 119.7, then 120,
    // then 0.
    return static_cast<std::size_t>(bin) % 120;
}

void ChromaAccumulator::add_frame(std::span<const std::complex<float>> spectrum, float bin_width) {
    const std::vector<SpectralPeak> peaks = spectral_peaks(spectrum, bin_width);
    if (peaks.empty())
        return;
    std::array<double, 120> all{};
    std::array<double, 120> damped{};
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        double g = std::sqrt(static_cast<double>(peaks[i].magnitude));
        const std::size_t bin = fine_chroma_bin(peaks[i].frequency);
        all[bin] += g;
        // Peaks come in ascending frequency, so the earlier ones are the candidates for a
        // fundamental below this peak.
        for (std::size_t j = 0; j < i; ++j) {
            const float r = peaks[i].frequency / peaks[j].frequency;
            const float n = std::round(r);
            // The third, fifth and sixth harmonics fall on other pitch classes than their
            // fundamental, unlike the second and fourth. A peak at 662 Hz over one at 220 Hz has r
            // = 3.009, within 1.5 % of 3, and keeps a fifth of its weight if the lower peak is at
            // least half as strong.
            if ((n == 3.0f || n == 5.0f || n == 6.0f) && std::fabs(r - n) / n < 0.015f
                && peaks[j].magnitude >= 0.5f * peaks[i].magnitude) {
                g *= 0.2;
                break;
            }
        }
        damped[bin] += g;
    }
    double sum_all = 0.0;
    double sum_damped = 0.0;
    for (std::size_t b = 0; b < 120; ++b) {
        sum_all += all[b];
        sum_damped += damped[b];
    }
    // Scaling each frame to a sum of 1 gives quiet and loud frames the same influence.
    if (sum_all > 0.0)
        for (std::size_t b = 0; b < 120; ++b)
            all_[b] += all[b] / sum_all;
    if (sum_damped > 0.0)
        for (std::size_t b = 0; b < 120; ++b)
            damped_[b] += damped[b] / sum_damped;
}

namespace {

FineChroma normalised(const std::array<double, 120>& sums) {
    FineChroma out{};
    double total = 0.0;
    for (const double v : sums)
        total += v;
    // With nothing accumulated the result stays all zero instead of dividing by zero.
    if (total > 0.0)
        for (std::size_t b = 0; b < 120; ++b)
            out[b] = static_cast<float>(sums[b] / total);
    return out;
}

}  // namespace

ChromaResult ChromaAccumulator::finish() const {
    ChromaResult r;
    r.fine_chroma = normalised(all_);
    r.fine_chroma_damped = normalised(damped_);
    r.tuning = tuning_offset(r.fine_chroma);
    r.chroma12 = fold_chroma(r.fine_chroma, r.tuning);
    float mx = 0.0f;
    for (const float v : r.chroma12)
        if (v > mx)
            mx = v;
    // The constants are 1/12 and 11/12: a strongest class of 1/12, as in an even spread, gives 0,
    // a value of 0.25 gives about 0.18, and 1 gives 1.
    r.tonalness = mx > 0.0f ? std::clamp((mx - 0.0833333358f) / 0.916666687f, 0.0f, 1.0f) : 0.0f;
    return r;
}

}  // namespace vesk::features
