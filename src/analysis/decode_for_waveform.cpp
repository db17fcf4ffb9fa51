/*
 * Decodes the start of a file to interleaved samples, then scans them once for the peak.
 */
#include "analysis/decode_for_waveform.hpp"

#include <algorithm>
#include <cmath>

#include "decode/decode_all.hpp"

namespace vesk::analysis {

base::Result<WaveformAudio> decode_for_waveform(const std::filesystem::path& path) {
    WaveformAudio out;
    std::uint64_t source_channels = 1;
    VESK_TRY_ASSIGN(
        const decode::DecodedAudioInfo info,
        decode::decode_stereo(path, kWaveformLimitSeconds, out.samples, source_channels));
    // Six source channels give 2, none gives 1; clamping before the cast keeps 65,536 from
    // becoming 0.
    out.channels = static_cast<std::uint16_t>(std::clamp<std::uint64_t>(source_channels, 1, 2));
    out.sample_rate = info.sample_rate;
    for (const float v : out.samples) {
        const float a = std::fabs(v);
        // False for NaN, which therefore never becomes the peak.
        if (a > out.peak)
            out.peak = a;
    }
    return out;
}

}  // namespace vesk::analysis
