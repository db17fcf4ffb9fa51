#include "analysis/waveform_peaks.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"

namespace vesk::analysis {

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
        const float* p = x.data() + i * ch;
        float r = running_;
        for (std::size_t j = 0; j < take * ch; ++j) {
            const float v = std::fabs(p[j]);
            r = v > r ? v : r;
        }
        running_ = r;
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
