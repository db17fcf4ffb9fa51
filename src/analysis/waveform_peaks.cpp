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
    for (std::size_t i = 0; i < frames; ++i) {
        float frame_peak = 0;
        for (std::size_t c = 0; c < ch; ++c) {
            const float v = std::fabs(x[i * ch + c]);
            if (v > frame_peak)
                frame_peak = v;
        }
        if (frame_peak > running_)
            running_ = frame_peak;
        if (++in_entry_ >= entry_frames_)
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
