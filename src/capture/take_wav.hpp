#pragma once

// The WAV files of takes: a writer of 32-bit float or 24-bit integer RIFF/WAVE files
// whose header can be rewritten while writing goes on, and a reader of 32-bit float
// files for landing. Both buffer their I/O; neither throws. Integer files have the
// 16-byte fmt chunk and the data chunk (a 44-byte header); float files, as readers
// expect of a format other than PCM, the 18-byte fmt chunk (no extra format bytes)
// and a fact chunk holding the number of frames (a 58-byte header).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.hpp"

namespace vesk::capture {

enum class WavSampleFormat { kFloat32, kInt24 };

// The most sample bytes a data chunk can describe (its size field is 32 bits and the
// RIFF size, up to 50 bytes more and the pad byte after odd data, must fit too).
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 50;

class WavWriter {
  public:
    // Creates the file (never replacing one) for `channels` channels at `rate`.
    static base::Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path,
                                                           std::uint16_t channels,
                                                           std::uint32_t rate,
                                                           WavSampleFormat format);
    // Finalizes an open file; errors are dropped.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // One sample; 24-bit files clamp to -1..1, scale by 8388607 and round halves away
    // from zero (NaN gives 0). Fails once the data chunk would outgrow kMaxWavDataBytes.
    base::Result<> write_sample(float x);
    // Writes what is buffered and rewrites the sizes (and the frame count of a float
    // file) for it, so a file cut off later still
    // describes everything written before this call. No sync to disk: on a busy disk that
    // can stall the recording thread for longer than its buffers last, and the start-up
    // repair works from the file's length anyway.
    base::Result<> update_header();
    // update_header (after the pad byte that follows an odd number of data bytes),
    // then closes. Later calls do nothing.
    base::Result<> finalize();

    std::uint64_t data_bytes() const { return data_bytes_; }
    std::size_t bytes_per_sample() const { return format_ == WavSampleFormat::kInt24 ? 3 : 4; }

  private:
    WavWriter(int fd, WavSampleFormat format, std::uint16_t channels)
        : fd_(fd), format_(format), channels_(channels) {}
    base::Result<> flush_buffer();
    std::size_t header_bytes() const { return format_ == WavSampleFormat::kInt24 ? 44 : 58; }

    int fd_ = -1;
    WavSampleFormat format_;
    std::uint16_t channels_;
    std::vector<unsigned char> buffer_;
    std::uint64_t data_bytes_ = 0;
    bool padded_ = false;  // the pad byte after the data is written
};

class WavReader {
  public:
    // Opens a WAV file of 32-bit float samples; other sample formats are refused.
    static base::Result<std::unique_ptr<WavReader>> open(const std::filesystem::path& path);
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    std::uint16_t channels() const { return channels_; }
    std::uint32_t rate() const { return rate_; }
    // Samples as the header gives them (cut to what the file holds).
    std::uint64_t samples() const { return samples_; }
    // Up to `count` samples from the current position; fewer at the end of the data.
    base::Result<std::size_t> read(float* out, std::size_t count);
    base::Result<> seek_frame(std::uint64_t frame);

  private:
    WavReader() = default;

    int fd_ = -1;
    std::uint16_t channels_ = 1;
    std::uint32_t rate_ = 1;
    std::uint64_t data_offset_ = 0;
    std::uint64_t samples_ = 0;
    std::uint64_t position_ = 0;  // in samples
};

}  // namespace vesk::capture
