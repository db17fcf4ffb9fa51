#pragma once

// Test audio: generators of interleaved float frames and a plain WAV writer.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesk::test {

struct Audio {
    std::vector<float> samples;  // interleaved
    unsigned channels = 1;
    unsigned sample_rate = 44100;

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A sine of `hz` at `amplitude` (linear), the same on every channel.
Audio tone(double hz, double seconds, double amplitude = 0.5, unsigned sample_rate = 44100,
           unsigned channels = 1);

// Uniform white noise from a fixed seed, so runs repeat.
Audio noise(double seconds, double amplitude = 0.5, unsigned sample_rate = 44100,
            unsigned channels = 1, std::uint32_t seed = 1);

// Short decaying bursts at `bpm` for `seconds`: a click track whose tempo is known.
Audio clicks(double bpm, double seconds, unsigned sample_rate = 44100, unsigned channels = 1);

// Silence.
Audio silence(double seconds, unsigned sample_rate = 44100, unsigned channels = 1);

enum class WavFormat { Pcm16, Pcm24, Float32 };

// Writes a canonical RIFF/WAVE file (fmt and data chunks only).
void write_wav(const std::filesystem::path& path, const Audio& audio,
               WavFormat format = WavFormat::Pcm16);

}  // namespace vesk::test
