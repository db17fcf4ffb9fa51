/*
 * Finds a tempo by comparing an onset envelope with itself shifted by a beat. The envelope is
 * detrended, autocorrelated and divided by its value at lag 0; the tempo scores then read that
 * table at fractional lags, 60 times the frame rate over the tempo. A lag outside the table gives
 * no score, which callers must keep apart from a low one. Pulse coherence and peak picking work on
 * the envelope they are given and need no table.
 */
#include "detect/onset_tempo.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "base/saturating.hpp"

namespace vesk::detect {
namespace {

// Each frame minus the mean of the frames within w of it, negative values cut to 0,
// then the whole made zero-mean.
std::vector<double> detrend_onsets(std::span<const float> e, std::size_t w) {
    const std::size_t n = e.size();
    // Prefix sums make each local mean one subtraction, whatever the value of w.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        prefix[j + 1] = prefix[j] + static_cast<double>(e[j]);
    std::vector<double> r(n);
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // Clipped at both ends, the range still holds frame j itself, so the divisor is at least
        // 1.
        const std::size_t lo = j > w ? j - w : 0;
        const std::size_t hi = std::min(j + w + 1, n);
        const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        double v = static_cast<double>(e[j]) - mean;
        if (v < 0)
            v = 0;
        r[j] = v;
        sum += v;
    }
    const double mean = sum / static_cast<double>(n == 0 ? 1 : n);
    for (double& v : r)
        v -= mean;
    return r;
}

}  // namespace

std::optional<OnsetAutocorrelation> onset_autocorrelation(std::span<const float> e, double fps) {
    const std::size_t n = e.size();
    const std::size_t w = std::max<std::size_t>(1, base::saturating_cast<std::size_t>(0.15 * fps));
    const std::vector<double> r = detrend_onsets(e, w);
    // Capping the lag at n / 2 leaves at least half the frames to average at every lag.
    const std::size_t max_lag = std::min(base::saturating_cast<std::size_t>(2.0 * fps), n / 2);
    const std::size_t min_lag = base::saturating_cast<std::size_t>(60.0 * fps / 200.0) + 2;
    if (max_lag < min_lag)
        return std::nullopt;
    OnsetAutocorrelation acf;
    acf.frames_per_second = fps;
    acf.values.resize(max_lag + 1);
    for (std::size_t k = 0; k <= max_lag; ++k) {
        double sum = 0;
        // Dividing by the number of overlapping pairs keeps long lags from scoring lower merely
        // because fewer pairs remain.
        const std::size_t count = n - k;
        for (std::size_t i = 0; i < count; ++i)
            sum += r[i] * r[i + k];
        acf.values[k] = sum / static_cast<double>(count);
    }
    const double a0 = acf.values[0];
    if (!(a0 > 1e-12))
        return std::nullopt;
    for (double& v : acf.values)
        v /= a0;
    return acf;
}

std::optional<double> autocorrelation_at(std::span<const double> values, double lag) {
    // The upper limit keeps values[i + 1] inside the table; the negated test also turns away a NaN
    // lag.
    if (!(lag >= 1.0) || lag >= static_cast<double>(values.size()) - 1.0)
        return std::nullopt;
    const double fl = std::floor(lag);
    const auto i = static_cast<std::size_t>(fl);
    const double f = lag - fl;
    return f * values[i + 1] + (1.0 - f) * values[i];
}

double tempo_prior(double bpm) {
    double d = 0;
    if (bpm < 95.0)
        d = std::log2(95.0 / bpm);
    else if (bpm > 185.0)
        d = std::log2(bpm / 185.0);
    // A quarter octave outside the range, about 80 BPM, gives exp(-0.5) = 0.61; half an octave,
    // about 67 BPM, gives 0.14.
    const double x = 4.0 * d;
    return std::exp(-0.5 * x * x);
}

std::optional<double> tempo_score(const OnsetAutocorrelation& acf, double bpm) {
    const double lag = 60.0 * acf.frames_per_second / bpm;
    const auto s1 = autocorrelation_at(acf.values, lag);
    if (!s1)
        return std::nullopt;
    const auto s2 = autocorrelation_at(acf.values, 2.0 * lag);
    if (!s2)
        return *s1;
    // Dividing by the summed weights keeps the blend on the scale of a lone s1: 0.6 and 0.3 give
    // 0.5.
    return (*s1 + 0.5 * *s2) / 1.5;
}

std::optional<TempoCandidate> best_autocorrelation_tempo(const OnsetAutocorrelation& acf) {
    double best_bpm = 0;
    double best = 0;
    for (int i = 0; i <= 560; ++i) {
        const double bpm = 60.0 + 0.25 * i;
        const auto score = tempo_score(acf, bpm);
        if (!score)
            continue;
        const double s = *score * tempo_prior(bpm);
        if (s > best) {
            best = s;
            best_bpm = bpm;
        }
    }
    if (!(best > 0))
        return std::nullopt;
    const double lag = 60.0 * acf.frames_per_second / best_bpm;
    // Autocorrelation can be negative, so the search cannot start from 0.
    double peak = std::numeric_limits<double>::lowest();
    for (const double x : {lag, 2.0 * lag, lag / 2.0})
        if (const auto v = autocorrelation_at(acf.values, x))
            peak = std::max(peak, *v);
    if (peak < 0.15)
        return std::nullopt;
    return TempoCandidate{best_bpm, best, peak};
}

double pulse_coherence(std::span<const float> e, double beat_frames) {
    double a_re = 0, a_im = 0, b_re = 0, b_im = 0, total = 0;
    for (std::size_t k = 0; k < e.size(); ++k) {
        if (!(e[k] > 0))
            continue;
        const double w = e[k];
        // theta makes half a turn per beat, so the first sum follows a two-beat period and the
        // doubled angle a one-beat period. Equal onsets on an even number of successive beats
        // cancel in the first and score 0.5; onsets on every second beat score 1.
        const double theta = std::numbers::pi * static_cast<double>(k) / beat_frames;
        a_re += w * std::cos(theta);
        a_im += w * std::sin(theta);
        b_re += w * std::cos(2.0 * theta);
        b_im += w * std::sin(2.0 * theta);
        total += w;
    }
    if (total == 0)
        return 0;
    return (std::hypot(a_re, a_im) + std::hypot(b_re, b_im)) / (2.0 * total);
}

std::vector<std::size_t> onset_peaks(std::span<const float> window, float threshold) {
    std::vector<std::size_t> peaks;
    // Written as k + 1 < size so that an empty window does not wrap around.
    for (std::size_t k = 1; k + 1 < window.size(); ++k)
        if (window[k] >= threshold && window[k] > window[k - 1] && window[k] >= window[k + 1])
            peaks.push_back(k);
    return peaks;
}

}  // namespace vesk::detect
