#pragma once

// Whole-file decode into the caller's list of interleaved floats (appended), with an
// optional limit in seconds. The playback loader uses decode_all with 900 seconds; the
// waveform reader decode_stereo.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace vesk::decode {

struct DecodedAudioInfo {
    std::optional<std::uint64_t> track_frames;     // the track's declared length
    std::optional<std::uint32_t> bits_per_sample;  // absent for lossy codecs
    std::uint64_t channels = 1;                    // of the last decoded buffer
    std::uint32_t sample_rate = 0;                 // of the last decoded buffer
    std::uint64_t frames = 0;                      // frames appended to the caller's list

    friend bool operator==(const DecodedAudioInfo&, const DecodedAudioInfo&) = default;
};

// Decodes all channels of the whole file, or of its first max_seconds. Errors are
// those of open_decoder, the library's own text for a fatal error in the loop, and
// "no audio frames".
base::Result<DecodedAudioInfo> decode_all(const std::filesystem::path& path,
                                          std::optional<double> max_seconds,
                                          std::vector<float>& samples);

// As decode_all, keeping at most the first two channels of every frame; writes the
// source's channel count into `channels` after every buffer that appends frames.
base::Result<DecodedAudioInfo> decode_stereo(const std::filesystem::path& path,
                                             std::optional<double> max_seconds,
                                             std::vector<float>& samples, std::uint64_t& channels);

}  // namespace vesk::decode
