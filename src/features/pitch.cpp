/*
 * Finds the fundamental with the YIN approach: for each window it measures how much the signal
 * differs from itself at every lag and takes the lag of a deep dip as the period. detect_pitch
 * shortens the signal, locates the loudest block, analyses overlapping windows from there on and
 * hands their estimates to pitch_vote, which accepts or rejects them as a group. Signals that are
 * too short or too quiet and transforms that fail give a default result without a pitch.
 */
#include "features/pitch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "features/fft.hpp"

namespace vesk::features {

PitchResult pitch_vote(std::span<const PitchEstimate> estimates) {
    std::vector<float> u;
    float dprime_sum = 0.0f;
    for (const auto& e : estimates) {
        if (e.dprime < 0.2f) {
            // On this scale 440 Hz is 69 and one unit is a semitone, so the distances below are
            // musical intervals whatever the register.
            u.push_back(12.0f * std::log2(e.f0 / 440.0f) + 69.0f);
            dprime_sum += e.dprime;
        }
    }
    const std::size_t h = u.size();
    const std::size_t n = estimates.size();
    // This also covers an empty list and keeps h and n from being zero in the divisions below.
    if (h < 3 || 2 * h < n)
        return {};
    std::vector<float> sorted = u;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values.
    const float mu = sorted[h / 2];
    std::size_t agree = 0;
    for (const float v : u)
        if (std::fabs(v - mu) < 0.6f)
            ++agree;
    // This is the 60 % rule in integers: of 5 confident windows 3 are enough (30 against 30), of 4
    // it takes 3.
    if (10 * agree < 6 * h)
        return {};
    PitchResult r;
    r.f0_hz = 440.0f * std::pow(2.0f, (mu - 69.0f) / 12.0f);
    // The share of agreeing windows among all windows is reduced by the mean dprime: 8 agreeing of
    // 8 confident and 10 in total, with a mean of 0.05, give 8 * 0.95 / 10 = 0.76.
    r.confidence = static_cast<float>(agree) * (1.0f - dprime_sum / static_cast<float>(h))
                   / static_cast<float>(n);
    return r;
}

PitchResult detect_pitch(std::span<const float> x, std::uint32_t rate) {
    // 1. The pitch signal: at most 3 s, pairs averaged from 32 kHz up.
    std::vector<float> y;
    float r = static_cast<float>(rate);
    if (rate < 32000) {
        const std::size_t n = std::min<std::size_t>(x.size(), std::size_t{3} * rate);
        y.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        // Each output sample uses two input samples, so one and a half times the rate still spans
        // 3 s.
        const std::size_t n = std::min<std::size_t>(x.size() / 2, rate + rate / 2);
        y.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            y[i] = (x[2 * i] + x[2 * i + 1]) * 0.5f;
        r = static_cast<float>(rate) / 2.0f;
    }

    // 2. Sizes.
    const std::size_t e = r > 16000.0f ? 512 : 0;
    const std::size_t w = 512 + e;
    // Lags are periods in samples, for pitches from 1600 Hz down to 28 Hz. Input at 44100 Hz gives
    // r = 22050, lags 13 to 787 and big_w = 787 + 1024 = 1811, hence at least 1812 averaged
    // samples.
    const auto minlag0 = static_cast<std::size_t>(std::floor(r / 1600.0f));
    const auto maxlag = static_cast<std::size_t>(std::floor(r / 28.0f));
    const std::size_t big_w = maxlag + w;
    const std::size_t minlag = std::max<std::size_t>(2, minlag0);
    if (minlag >= maxlag || y.size() < big_w + 1)
        return {};

    // 3. Power envelope of 5 ms blocks.
    const std::size_t step =
        std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.005f * r)), 1);
    const std::size_t blocks = (y.size() + step - 1) / step;
    // 4. Loudest block of the first second.
    const std::size_t first_second = std::max<std::size_t>(
        1, std::min(static_cast<std::size_t>(std::floor(r / static_cast<float>(step))), blocks));
    float emax = 0.0f;
    std::size_t q = 0;
    for (std::size_t j = 0; j < first_second; ++j) {
        const std::size_t from = j * step;
        const std::size_t to = std::min(y.size(), from + step);
        float sum = 0.0f;
        for (std::size_t i = from; i < to; ++i)
            sum += y[i] * y[i];
        const float mean = sum / static_cast<float>(to - from);
        // The strict comparison keeps the earliest of equally loud blocks.
        if (mean > emax) {
            emax = mean;
            q = j;
        }
    }
    if (emax <= 1e-10f)
        return {};

    // 5. Transforms.
    std::size_t m = 1;
    // The length must hold both inputs without wrap-around, or the circular correlation would mix
    // in wrong products. In the example above 1811 + 1024 = 2835 leads to 4096.
    while (m < big_w + w)
        m *= 2;
    RealFft fa(m);
    RealFft fv(m);
    RealFft& fc = fa;  // the product goes into fa's bins, the correlation into its real()
    if (!fa.valid() || !fv.valid())
        return {};

    // 6. Windows.
    std::vector<PitchEstimate> estimates;
    std::vector<float> s(big_w + 1);
    std::vector<float> d(maxlag + 1);
    std::vector<float> dp(maxlag + 1);
    const auto mf = static_cast<float>(m);
    std::size_t start = q * step + static_cast<std::size_t>(std::floor(0.015f * r));
    while (start + big_w <= y.size() && estimates.size() < 16) {
        float energy = 0.0f;
        for (std::size_t i = 0; i < w; ++i)
            energy += y[start + i] * y[start + i];
        // A window more than 35 dB below the loudest block ends the search, but the estimates
        // gathered so far still go to the vote.
        if (energy / static_cast<float>(w) < 0.00031622776f * emax)
            break;

        auto a = fa.real();
        auto v = fv.real();
        // The previous inverse transform left its correlation in fa's real buffer, so the zero
        // padding has to be restored for each window.
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(v.begin(), v.end(), 0.0f);
        std::copy_n(y.begin() + static_cast<std::ptrdiff_t>(start), w, a.begin());
        std::copy_n(y.begin() + static_cast<std::ptrdiff_t>(start), big_w, v.begin());
        if (!fa.forward() || !fv.forward())
            return {};
        auto pa = fa.bins();
        auto pv = fv.bins();
        // Multiplying by the conjugate yields, after the inverse, the sum of y[start + i] *
        // y[start + i + t] over the w samples of the window, for each lag t.
        for (std::size_t i = 0; i < pa.size(); ++i)
            pa[i] = std::conj(pa[i]) * pv[i];
        pa[0].imag(0.0f);
        pa[m / 2].imag(0.0f);
        if (!fc.inverse())
            return {};
        const auto c = fc.real();

        // s[i] is the energy of the first i samples, so the energy of any shifted window is a
        // single subtraction.
        s[0] = 0.0f;
        for (std::size_t i = 0; i < big_w; ++i)
            s[i + 1] = s[i] + y[start + i] * y[start + i];
        // The squared difference at lag t is the energy of both windows minus twice their
        // correlation. Dividing by mf undoes the scaling of the transform pair, and the max
        // removes small negatives from rounding.
        for (std::size_t t = 0; t <= maxlag; ++t)
            d[t] = std::max(s[t + w] - s[t] + s[w] - 2.0f * c[t] / mf, 0.0f);
        dp[0] = 1.0f;
        float running = 0.0f;
        for (std::size_t t = 1; t <= maxlag; ++t) {
            running += d[t];
            // Each difference is divided by the mean of those from lag 1 up to it: differences 4,
            // 2, 0 become 1, 0.67, 0. This keeps small lags from looking periodic merely because
            // neighbouring samples are alike.
            dp[t] = running > 0.0f ? d[t] * static_cast<float>(t) / running : 1.0f;
        }

        // maxlag stands for "nothing found", as both searches stop before it. The first dip below
        // 0.15 is followed to its bottom; taking the deepest dip instead could pick a multiple of
        // the period.
        std::size_t lag = maxlag;
        for (std::size_t t = minlag; t < maxlag; ++t) {
            if (dp[t] < 0.15f) {
                lag = t;
                while (lag + 1 < maxlag && dp[lag + 1] < dp[lag])
                    ++lag;
                break;
            }
        }
        // Without such a dip the smallest value serves. The vote still counts it as confident if
        // it is below 0.2.
        if (lag == maxlag) {
            lag = minlag;
            for (std::size_t t = minlag; t < maxlag; ++t)
                if (dp[t] < dp[lag])
                    lag = t;
        }
        // A parabola through the three points refines the lag. Values 0.3, 0.1, 0.2 give an offset
        // of 0.5 * 0.1 / 0.3 = 0.17, towards the lower neighbour. minlag is at least 2, so lag - 1
        // is a valid index.
        const float pa_ = dp[lag - 1];
        const float pb = dp[lag];
        const float pc = dp[std::min(lag + 1, maxlag)];
        const float den = pa_ - 2.0f * pb + pc;
        float offset = 0.0f;
        if (std::fabs(den) > 1e-9f)
            offset = std::clamp(0.5f * (pa_ - pc) / den, -0.5f, 0.5f);
        estimates.push_back({r / (static_cast<float>(lag) + offset), pb});
        start += w / 2;
    }
    return pitch_vote(estimates);
}

}  // namespace vesk::features
