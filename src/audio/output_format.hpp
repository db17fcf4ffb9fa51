#pragma once
// audio/output_format.hpp: the last step of every device buffer, from the mixer's
// interleaved stereo floats to the device's channels and sample format. Real-time safe.

#include <cstddef>
#include <cstdint>

#include "audio/output_device.hpp"

namespace vesk::audio {

// True for the formats the engine writes: F32, I32, I16, U16.
bool is_writable_format(SampleFormat format) noexcept;

// x x 32768, clamped to -32768..32767, truncated toward zero.
std::int16_t to_i16(float x) noexcept;
// x x 2^31 in single precision, saturating, truncated toward zero; NaN gives 0.
std::int32_t to_i32(float x) noexcept;
// The I16 value with its top bit flipped (silence is 32768).
std::uint16_t to_u16(float x) noexcept;

// Writes `frames` frames of `stereo` into `out`: one channel gets (L + R) x 0.5, two or
// more get L, R and silence on the rest.
void write_device_frames(const float* stereo, std::size_t frames, void* out, std::uint16_t channels,
                         SampleFormat format) noexcept;

// Fills `samples` values of `out` with the format's silence.
void write_silence(void* out, std::size_t samples, SampleFormat format) noexcept;

}  // namespace vesk::audio
