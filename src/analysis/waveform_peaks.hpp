#pragma once

// The 512-byte waveform summary: the file is cut into peak entries of a fixed number of
// frames while it decodes, and the entries are spread over (or gathered into) 512
// bytes scaled to the overall peak.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis_result.hpp"

namespace vesk::analysis {

// Frames per entry: declared frames / 2048 within 16..4096, or 256 without a length.
std::uint64_t peak_entry_frames(std::optional<std::uint64_t> track_frames);

class PeakCollector {
  public:
    explicit PeakCollector(std::uint64_t entry_frames) : entry_frames_(entry_frames) {}

    // Takes the largest absolute channel value of every frame (NaN ignored).
    void add(std::span<const float> interleaved, std::size_t frames, std::uint32_t channels);
    // Appends the partial last entry.
    void finish();

    const std::vector<float>& entries() const { return entries_; }
    float peak() const { return peak_; }

  private:
    void close_entry();

    std::uint64_t entry_frames_;
    std::uint64_t in_entry_ = 0;
    float running_ = 0;
    float peak_ = 0;
    std::vector<float> entries_;
};

// Byte b shows the entry at b's place when there are fewer than 512 entries, else the
// largest of the entries it covers; 255 is the overall peak. All 0 without entries or
// without a positive peak.
std::array<std::uint8_t, kWaveformBytes> waveform_peaks(std::span<const float> entries, float peak);

}  // namespace vesk::analysis
