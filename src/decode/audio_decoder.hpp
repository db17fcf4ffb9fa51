#pragma once

// Streaming decode of an audio file's first audio track into interleaved 32-bit float
// frames (full scale = 1.0), one decoded buffer at a time. The packet loop follows the
// rules the whole-file decode and the analysis share: malformed packets are skipped,
// an I/O error or the end of the file ends the stream (after draining the decoder,
// so the last frames of MP3 and AAC are kept), other library errors are fatal.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "decode/audio_file.hpp"

namespace vesk::decode {

// What the chosen track declares.
// The highest sample rate accepted from a file's header or a decoded buffer. Higher
// rates are refused: every buffer the analysis and the player size from the rate would
// otherwise be sized by whatever a damaged or hostile header claims.
inline constexpr std::uint32_t kMaxSampleRate = 768000;

struct AudioFormat {
    std::string container;                      // the library's demuxer name
    std::string codec;                          // the library's codec name
    std::uint32_t sample_rate = 0;              // always > 0
    std::uint32_t channels = 1;                 // at least 1
    std::optional<std::uint64_t> track_frames;  // declared length, if the track has one
    std::optional<std::uint32_t> bits_per_sample;
};

// One decoded buffer; `samples` is valid until the next call of next().
struct AudioBuffer {
    std::span<const float> samples;  // frames x channels, interleaved
    std::size_t frames = 0;
    std::uint32_t channels = 1;     // the buffer's own count, at least 1
    std::uint32_t sample_rate = 0;  // the buffer's own rate
    // The time stamp of its first frame in frames of the track's rate, when known.
    std::optional<std::int64_t> stamp;
};

class AudioDecoder {
  public:
    // Chooses the first audio track of the file and opens its decoder. Errors: "no
    // audio track", "unsupported codec: {}", "unknown sample rate", "unsupported sample
    // rate: {} Hz" (above kMaxSampleRate).
    static base::Result<AudioDecoder> open(AudioFile file);

    AudioDecoder(AudioDecoder&&) noexcept;
    AudioDecoder& operator=(AudioDecoder&&) noexcept;
    ~AudioDecoder();

    const AudioFormat& format() const;

    // The next decoded buffer, or nothing at the end of the stream. An error is the
    // library's text, or "unsupported sample rate: {} Hz" for a buffer above
    // kMaxSampleRate; after an error or the end, further calls give nothing.
    base::Result<std::optional<AudioBuffer>> next();

    // Frames handed out so far.
    std::uint64_t frames_decoded() const;

    // Moves to the last point at or before the time stamp `stamp` (frames of the
    // track's rate) that decoding can start from; the buffers that follow carry their
    // time stamps, which say where they are. Decoding may need a few buffers after a
    // move before its frames are those of an uninterrupted decode.
    base::Result<void> seek(std::int64_t stamp);

    struct Impl;

  private:
    explicit AudioDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// open_audio followed by AudioDecoder::open.
base::Result<AudioDecoder> open_decoder(const std::filesystem::path& path);

}  // namespace vesk::decode
