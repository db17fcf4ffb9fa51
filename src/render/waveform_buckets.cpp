/*
 * Turns a time region into a range of frames, splits that range into equal shares and keeps the
 * loudest sample of each share per channel. All time values pass through one clamped conversion,
 * so the loops index only frames that exist.
 */
#include "render/waveform_buckets.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vesk::render {
namespace {

// A frame number from seconds: floor(seconds x rate), 0 for NaN and negatives, at most
// `frames`.
std::uint64_t frame_at(double seconds, std::uint32_t rate, std::uint64_t frames) {
    const double f = std::floor(seconds * static_cast<double>(rate));
    // Written as a negated test so that NaN also ends here. The upper bound is likewise tested
    // before the cast, because converting infinity or a too large double to an integer is
    // undefined.
    if (!(f > 0.0))
        return 0;
    if (f >= static_cast<double>(frames))
        return frames;
    return static_cast<std::uint64_t>(f);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> waveform_buckets(const analysis::WaveformAudio& audio,
                                                        double start, double end,
                                                        std::uint64_t buckets) {
    const std::size_t channels = std::max<std::size_t>(audio.channels, 1);
    const std::uint64_t frames = audio.samples.size() / channels;
    const std::uint64_t n = std::clamp<std::uint64_t>(buckets, 1, kMaxWaveformBuckets);
    const std::uint32_t rate = audio.sample_rate;

    const std::uint64_t s = frame_at(std::isnan(start) ? 0.0 : std::max(start, 0.0), rate, frames);
    // Nothing compares greater than NaN, so a NaN start needs its own test to keep the given end;
    // otherwise the region would shrink to one frame.
    const double end_seconds = (end > start || std::isnan(start)) ? end : start;
    const std::uint64_t e = std::max(frame_at(end_seconds, rate, frames), s);
    const double span = e == s ? 1.0 : static_cast<double>(e - s);
    const double count = static_cast<double>(n);
    const float scale = audio.peak > 0.0f ? 255.0f / audio.peak : 0.0f;

    std::vector<std::vector<std::uint8_t>> out(channels, std::vector<std::uint8_t>(n, 0));
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t lo =
            s + static_cast<std::uint64_t>(std::floor(span * static_cast<double>(k) / count));
        std::uint64_t hi =
            s + static_cast<std::uint64_t>(std::floor(span * static_cast<double>(k + 1) / count));
        // Frames 2 to 4 in 4 buckets give starts 2, 2, 3, 3 and raw ends 2, 3, 3, 4; raising the
        // ends to 3, 3, 4, 4 leaves no bucket empty. A start at the end of the audio gives an
        // empty loop and the byte 0.
        hi = std::min(std::max(hi, lo + 1), frames);
        for (std::size_t c = 0; c < channels; ++c) {
            float m = 0.0f;
            for (std::uint64_t f = lo; f < hi; ++f) {
                const float v = std::fabs(audio.samples[f * channels + c]);
                if (v > m)
                    m = v;  // NaN compares false and is passed over
            }
            const float scaled = std::round(m * scale);
            out[c][k] = static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
        }
    }
    return out;
}

}  // namespace vesk::render
