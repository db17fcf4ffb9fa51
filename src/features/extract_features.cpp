#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "features/envelope.hpp"
#include "features/feature_set.hpp"
#include "features/fft.hpp"
#include "features/frame_analysis.hpp"
#include "features/magnitude.hpp"
#include "features/pitch.hpp"
#include "features/spectral_peaks.hpp"

namespace vesk::features {
namespace {

// Frame k's samples from `start`, zero past the end, windowed into `out`.
void window_frame(std::span<const float> x, std::size_t start, std::span<const float> window,
                  std::span<float> out) {
    const std::size_t n = out.size();
    const std::size_t avail = start < x.size() ? std::min(n, x.size() - start) : 0;
    for (std::size_t i = 0; i < avail; ++i)
        out[i] = x[start + i] * window[i];
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(avail), out.end(), 0.0f);
}

}  // namespace

std::optional<FeatureSet> extract_features(std::span<const float> x, std::uint32_t sample_rate,
                                           FeatureParts parts) {
    const bool want_vector = parts.vector;
    const bool want_chroma = parts.vector || parts.chroma;
    const std::size_t length = x.size();
    if (length == 0 || sample_rate < 4000)
        return std::nullopt;
    const float rate = static_cast<float>(sample_rate);

    // Framing.
    const std::size_t n = sample_rate < 32000 ? 1024 : 2048;
    const std::size_t hop = n / 4;
    const std::size_t half = n / 2;
    const std::size_t frames = std::max<std::size_t>(1, (length + hop - 1) / hop);
    const float b = rate / static_cast<float>(n);

    // Frame levels and the activity gate.
    const std::vector<float> level = frame_levels_db(x, n, hop, frames);
    float top = -std::numeric_limits<float>::max();
    for (const float v : level)
        if (v > top)
            top = v;
    if (top < -100.0f)
        return std::nullopt;
    const float gate = top - 50.0f;

    // Transforms, windows, filters and buffers, once per call.
    RealFft short_fft(n);
    RealFft long_fft(4 * n);
    if (!short_fft.valid())
        return std::nullopt;
    const FrameTables& tables = frame_tables(sample_rate, n);
    const std::vector<float>& window = tables.window;
    const std::vector<float>& long_window = tables.long_window;
    const std::vector<MelFilter>& filters = tables.filters;
    const MfccBasis& basis = tables.basis;
    const float long_bin_width = rate / static_cast<float>(4 * n);
    const float fmax = std::min(rate / 2.0f, 16000.0f);

    // Spectral-shape and flatness bin ranges.
    const std::size_t d = static_cast<std::size_t>(std::ceil(20.0f / b));
    const auto c100 = static_cast<std::size_t>(std::ceil(100.0f / b));
    const auto fmax_bin = static_cast<std::size_t>(std::floor(fmax / b));
    const std::size_t flat_u = std::min(c100, half);
    const std::size_t flat_v = fmax_bin < c100 + 1 ? c100 + 1 : std::min(fmax_bin, half + 1);

    FeatureSet out;
    out.flux.reserve(frames);
    out.low_flux.reserve(frames);
    // Two spectra: the frame being transformed, and the last active frame, whose
    // spread and roll-off are summed in the next active frame's walk over the bins.
    std::array<std::vector<float>, 2> mags{std::vector<float>(half + 1),
                                           std::vector<float>(half + 1)};
    std::array<std::vector<float>, 2> powers{std::vector<float>(half + 1),
                                             std::vector<float>(half + 1)};
    std::size_t current = 0;
    std::array<float, 40> bands{};
    std::array<float, 40> previous{};
    std::array<double, 13> mfcc_sum{};
    std::array<double, 13> mfcc_squares{};
    std::array<double, 4> shape_sum{};
    std::size_t active = 0;
    ChromaAccumulator chroma;
    // The last bin (exclusive) each mel filter reaches within the spectrum.
    std::array<std::size_t, 40> band_end{};
    for (std::size_t m = 0; m < 40; ++m) {
        const MelFilter& f = filters[m];
        band_end[m] = f.first_bin > half ? 0 : std::min(f.weights.size(), half + 1 - f.first_bin);
    }
    // The bins of the spectral shape (d .. half) and of the flatness (flat_u .. flat_v - 1)
    // are walked in one loop, each sum still in bin order.
    const bool shape_bins = d <= half;
    const std::size_t joint_from = shape_bins ? std::min(d, flat_u) : flat_u;
    const std::size_t joint_to = shape_bins ? std::max(half + 1, flat_v) : flat_v;

    // The spectral shape of an active frame whose spread and roll-off sums are still to
    // be taken (they need its centroid and total power, known only after a first walk).
    struct Pending {
        const float* mag = nullptr;
        const float* power_of = nullptr;
        float sum_mag = 0.0f;  // with its 1e-12
        float centroid = 0.0f;
        float reach = 0.0f;
        float flatness = 0.0f;
        float spread_sum = 0.0f;
        float running = 0.0f;
        float rolloff = 0.0f;
        bool rolled = false;
    };
    std::optional<Pending> pending;
    const float half_rate = rate / 2.0f;
    // One bin of the pending frame's spread and roll-off sums, bins d .. half in order.
    const auto pending_bin = [&](Pending& q, std::size_t i) {
        const float dev = static_cast<float>(i) * b - q.centroid;
        q.spread_sum += dev * dev * q.mag[i];
        if (!q.rolled) {
            q.running += q.power_of[i];
            if (q.running >= q.reach) {
                q.rolloff = static_cast<float>(i) * b;
                q.rolled = true;
            }
        }
    };
    // The pending frame's four shape terms join the running sums, frame after frame.
    const auto finish_pending = [&] {
        const Pending& q = *pending;
        float centroid_term_src = 20.0f;
        float spread = 0.0f;
        float rolloff = half_rate;
        if (shape_bins) {
            spread = std::sqrt(q.spread_sum / q.sum_mag);
            centroid_term_src = q.centroid;
            if (q.rolled)
                rolloff = q.rolloff;
        }
        shape_sum[0] += std::log10(static_cast<double>(std::max(centroid_term_src, 20.0f)));
        shape_sum[1] += std::log10(static_cast<double>(std::max(rolloff, 20.0f)));
        shape_sum[2] += 10.0 * std::log10(static_cast<double>(q.flatness));
        shape_sum[3] += std::log10(static_cast<double>(std::max(spread, 1.0f)));
        pending.reset();
    };

    for (std::size_t k = 0; k < frames; ++k) {
        window_frame(x, k * hop, window, short_fft.real());
        if (!short_fft.forward())
            return std::nullopt;
        const auto bins = short_fft.bins();
        float* const mag = mags[current].data();
        float* const power_of = powers[current].data();
        bin_magnitudes(bins.first(half + 1), mags[current]);
        for (std::size_t i = 0; i <= half; ++i)
            power_of[i] = mag[i] * mag[i];

        for (std::size_t m = 0; m < 40; ++m) {
            const MelFilter& f = filters[m];
            const float* w = f.weights.data();
            const float* p = power_of + f.first_bin;
            float energy = 0.0f;
            for (std::size_t j = 0; j < band_end[m]; ++j)
                energy += w[j] * p[j];
            bands[m] = std::max(10.0f * std::log10(energy + 1e-12f), -80.0f);
        }

        float flux = 0.0f;
        float low_flux = 0.0f;
        if (k > 0) {
            for (std::size_t m = 0; m < 40; ++m)
                flux += std::max(bands[m] - previous[m], 0.0f);
            flux /= 40.0f;
            low_flux =
                (std::max(bands[0] - previous[0], 0.0f) + std::max(bands[1] - previous[1], 0.0f))
                * 0.5f;
        }
        out.flux.push_back(flux);
        out.low_flux.push_back(low_flux);
        previous = bands;

        if (!(level[k] >= gate))
            continue;
        ++active;

        if (want_vector) {
            // The 13 coefficients side by side, each summed over the bands in order.
            std::array<float, 13> c{};
            for (std::size_t m = 0; m < 40; ++m)
                for (std::size_t j = 0; j < 13; ++j)
                    c[j] += basis[j][m] * bands[m];
            for (std::size_t j = 0; j < 13; ++j) {
                mfcc_sum[j] += static_cast<double>(c[j]);
                // Squared in 64-bit: a 32-bit square leaves rounding residue that makes
                // the deviation of a constant (one active frame) come out above 0.
                mfcc_squares[j] += static_cast<double>(c[j]) * static_cast<double>(c[j]);
            }

            // Spectral shape from 20 Hz up, and flatness from 100 Hz to fmax; in the same
            // walk, the last active frame's spread and roll-off. Each sum in bin order.
            float sum_mag = 0.0f;
            float weighted = 0.0f;
            float power = 0.0f;
            float log_sum = 0.0f;
            float power_sum = 0.0f;
            for (std::size_t i = joint_from; i < joint_to; ++i) {
                if (shape_bins && i >= d && i <= half) {
                    const float f = static_cast<float>(i) * b;
                    sum_mag += mag[i];
                    weighted += f * mag[i];
                    power += power_of[i];
                    if (pending)
                        pending_bin(*pending, i);
                }
                if (i >= flat_u && i < flat_v) {
                    const float p = power_of[i];
                    log_sum += std::log(p + 1e-12f);
                    power_sum += p;
                }
            }
            if (pending)
                finish_pending();

            const auto count = static_cast<float>(flat_v - flat_u);
            const float geometric = std::exp(log_sum / count);
            const float arithmetic = power_sum / count;
            Pending next;
            next.mag = mag;
            next.power_of = power_of;
            next.flatness = std::clamp(geometric / (arithmetic + 1e-12f), 1e-6f, 1.0f);
            if (shape_bins) {
                next.sum_mag = sum_mag + 1e-12f;
                next.centroid = weighted / next.sum_mag;
                next.reach = 0.85f * power;
            }
            pending = next;
            current = 1 - current;
        }

        // Every fourth frame index: the long frame for the chroma.
        if (want_chroma && k % 4 == 0 && long_fft.valid()) {
            window_frame(x, k * hop, long_window, long_fft.real());
            if (long_fft.forward())
                chroma.add_frame(long_fft.bins(), long_bin_width);
        }
    }
    if (pending) {
        if (shape_bins)
            for (std::size_t i = d; i <= half; ++i)
                pending_bin(*pending, i);
        finish_pending();
    }
    if (active == 0)
        return std::nullopt;

    out.frames_per_second = rate / static_cast<float>(hop);
    out.first_frame_time = static_cast<double>(n) / (2.0 * static_cast<double>(sample_rate));
    out.starts_with_sound = level[0] >= gate;
    if (!want_chroma)
        return out;
    const ChromaResult c = chroma.finish();
    out.fine_chroma = c.fine_chroma;
    out.fine_chroma_damped = c.fine_chroma_damped;
    if (!want_vector)
        return out;
    out.chroma12 = c.chroma12;
    out.tonalness = c.tonalness;

    auto& v = out.vector;
    v.fill(std::numeric_limits<float>::quiet_NaN());
    const auto count = static_cast<double>(active);
    for (std::size_t j = 0; j < 13; ++j) {
        const double mean = mfcc_sum[j] / count;
        v[j] = static_cast<float>(mean);
        v[13 + j] =
            static_cast<float>(std::sqrt(std::max(mfcc_squares[j] / count - mean * mean, 0.0)));
    }
    for (std::size_t i = 0; i < 4; ++i)
        v[26 + i] = static_cast<float>(shape_sum[i] / count);
    std::copy(c.chroma12.begin(), c.chroma12.end(), v.begin() + 30);

    const PitchResult pitch = detect_pitch(x, sample_rate);
    out.f0_hz = pitch.f0_hz;
    out.pitch_confidence = pitch.f0_hz ? pitch.confidence : 0.0f;
    if (pitch.f0_hz)
        v[42] = std::log2(*pitch.f0_hz);
    v[43] = out.pitch_confidence;
    v[44] = out.tonalness;

    envelope_features(x, sample_rate, out.flux, out.frames_per_second, v);

    v[59] = std::pow(10.0f, v[26]);
    v[60] = top;
    return out;
}

}  // namespace vesk::features
