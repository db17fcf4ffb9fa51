#include "analysis/waveform_peaks.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/saturating.hpp"

namespace vesk::analysis {
namespace {

// max(r, the largest |p[j]|), NaN values skipped: each value taken as `v > r ? v : r`.
// The largest of a set does not depend on the order it is looked at in, so four lanes
// at a time give the same value as one at a time.
float max_abs(const float* p, std::size_t n, float r) {
    std::size_t j = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 r0 = _mm_set1_ps(r);
        __m128 r1 = r0;
        for (; j + 8 <= n; j += 8) {
            // MAXPS(a, b) is a > b ? a : b, lane by lane: a NaN in a keeps b.
            r0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(p + j), magnitude), r0);
            r1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(p + j + 4), magnitude), r1);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_max_ps(r0, r1));
        for (const float v : lanes)
            r = v > r ? v : r;
    }
#endif
    for (; j < n; ++j) {
        const float v = std::fabs(p[j]);
        r = v > r ? v : r;
    }
    return r;
}

}  // namespace

std::uint64_t peak_entry_frames(std::optional<std::uint64_t> track_frames) {
    if (!track_frames)
        return 256;
    return std::clamp<std::uint64_t>(*track_frames / 2048, 16, 4096);
}

void PeakCollector::add(std::span<const float> x, std::size_t frames, std::uint32_t channels) {
    const std::size_t ch = std::max<std::uint32_t>(channels, 1);
    frames = std::min(frames, x.size() / ch);
    // The largest absolute value of an entry's samples, whatever channel: the same as
    // the largest of its frames' peaks. A NaN never wins a comparison.
    const std::uint64_t size = std::max<std::uint64_t>(entry_frames_, 1);
    std::size_t i = 0;
    while (i < frames) {
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames - i, size - in_entry_));
        running_ = max_abs(x.data() + i * ch, take * ch, running_);
        in_entry_ += take;
        i += take;
        if (in_entry_ >= size)
            close_entry();
    }
}

void PeakCollector::finish() {
    if (in_entry_ > 0)
        close_entry();
}

void PeakCollector::close_entry() {
    entries_.push_back(running_);
    if (running_ > peak_)
        peak_ = running_;
    running_ = 0;
    in_entry_ = 0;
}

std::array<std::uint8_t, kWaveformBytes> waveform_peaks(std::span<const float> entries,
                                                        float peak) {
    std::array<std::uint8_t, kWaveformBytes> bytes{};
    const std::size_t m = entries.size();
    if (m == 0 || !(peak > 0))
        return bytes;
    for (std::size_t b = 0; b < kWaveformBytes; ++b) {
        const std::size_t first = b * m / kWaveformBytes;
        float v = 0;
        if (m < kWaveformBytes) {
            v = entries[std::min(m - 1, first)];
        } else {
            const std::size_t end = std::max((b + 1) * m / kWaveformBytes, first + 1);
            for (std::size_t i = first; i < end; ++i)
                if (entries[i] > v)
                    v = entries[i];
        }
        const float scaled = std::min(std::max(v / peak, 0.0f), 1.0f) * 255.0f;
        bytes[b] = base::round_saturating<std::uint8_t>(scaled);
    }
    return bytes;
}

}  // namespace vesk::analysis
