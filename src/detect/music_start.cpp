/*
 * Tries each window on its own: autocorrelation gives a tempo, the tempo a beat length in frames,
 * and the window's peaks are then tested in order as the first of four beats. A window that fails
 * a stage hands over to the next one. Peak indices count from the window's start, so its offset is
 * added before a frame is returned.
 */
#include "detect/music_start.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "detect/onset_tempo.hpp"

namespace vesk::detect {
namespace {

// True when, for m = 1..3, the first peak at or after p + m t - v lies within
// p + m t + v.
bool starts_regular_beats(const std::vector<std::size_t>& peaks, std::size_t p, double t,
                          double v) {
    for (int m = 1; m <= 3; ++m) {
        const double centre = static_cast<double>(p) + m * t;
        // Peaks ascend, so only the first one past the lower edge needs testing: if it overshoots
        // the upper edge, no other lies between.
        const auto it = std::find_if(peaks.begin(), peaks.end(), [&](std::size_t q) {
            return static_cast<double>(q) >= centre - v;
        });
        if (it == peaks.end() || static_cast<double>(*it) > centre + v)
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> find_music_start(const features::FeatureSet& features) {
    const std::span<const float> flux = features.flux;
    const double fps = features.frames_per_second;
    const std::size_t c = flux.size();
    const std::size_t length = base::saturating_cast<std::size_t>(8.0 * fps);
    const std::size_t usable = base::saturating_cast<std::size_t>(1.5 * fps);
    const std::size_t step =
        std::max<std::size_t>(1, base::saturating_cast<std::size_t>(2.0 * fps));
    for (std::size_t g = 0; g < c; g += step) {
        const std::span<const float> window = flux.subspan(g, std::min(c, g + length) - g);
        // Windows shrink only at the end of the flux, so every later one would be shorter still.
        if (window.size() < usable)
            return std::nullopt;
        const auto acf = onset_autocorrelation(window, fps);
        if (!acf)
            continue;
        const auto cand = best_autocorrelation_tempo(*acf);
        if (!cand)
            continue;
        float top = 0;
        for (const float v : window)
            if (v > top)
                top = v;
        const std::vector<std::size_t> peaks = onset_peaks(window, 0.12f * top);
        const double t = 60.0 * fps / cand->bpm;
        // At 100 frames per second and 120 BPM, t is 50 and v is 6; the floor of two frames takes
        // over for beats under about 17 frames.
        const double v = std::max(0.12 * t, 2.0);
        for (const std::size_t p : peaks) {
            if (!starts_regular_beats(peaks, p, t, v))
                continue;
            const std::size_t start = g + p;
            if (features.starts_with_sound && static_cast<double>(start) <= t + v)
                return std::size_t{0};
            return start;
        }
    }
    return std::nullopt;
}

}  // namespace vesk::detect
