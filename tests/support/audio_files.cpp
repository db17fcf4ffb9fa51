/*
 * Builds synthetic float signals for tests and stores them as WAV files. The generators size an
 * interleaved sample buffer from a duration and a rate, then fill it from their arguments alone,
 * so a repeated call gives the same samples. The writer assembles the whole file image in memory
 * through the little-endian helpers and puts it on disk in one write.
 */
#include "test_support/audio_files.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vesk::test {

namespace {

std::size_t frame_count(double seconds, unsigned rate) {
    // Rounds to the nearest frame instead of truncating, so a product that lands just under a
    // whole number does not lose a frame.
    return static_cast<std::size_t>(std::llround(seconds * rate));
}

// Low byte first, as WAV wants: 0x1234 goes out as 34 12.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Audio tone(double hz, double seconds, double amplitude, unsigned sample_rate, unsigned channels) {
    Audio a{{}, channels, sample_rate};
    const std::size_t n = frame_count(seconds, sample_rate);
    a.samples.resize(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        // The phase comes from the frame index each time, not from a running sum, so rounding
        // errors do not build up over a long tone.
        const double v =
            amplitude
            * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sample_rate);
        for (unsigned c = 0; c < channels; ++c)
            a.samples[i * channels + c] = static_cast<float>(v);
    }
    return a;
}

Audio noise(double seconds, double amplitude, unsigned sample_rate, unsigned channels,
            std::uint32_t seed) {
    Audio a{{}, channels, sample_rate};
    // Counts samples, not frames: each channel gets its own values, unlike in tone().
    const std::size_t n = frame_count(seconds, sample_rate) * channels;
    a.samples.resize(n);
    // The xorshift steps below would keep a zero state at zero for good, so seed 0 becomes 1 and
    // gives the same noise as seed 1.
    std::uint32_t x = seed ? seed : 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const double u = static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0;
        a.samples[i] = static_cast<float>(amplitude * u);
    }
    return a;
}

Audio clicks(double bpm, double seconds, unsigned sample_rate, unsigned channels) {
    Audio a = silence(seconds, sample_rate, channels);
    const double period = 60.0 / bpm;
    const std::size_t burst = sample_rate / 100;  // 10 ms
    std::uint32_t x = 7;
    for (double t = 0.0; t < seconds; t += period) {
        const std::size_t start = frame_count(t, sample_rate);
        // The second test cuts off a burst that would run past the end of the buffer.
        for (std::size_t i = 0; i < burst && start + i < a.frames(); ++i) {
            x = x * 1664525u + 1013904223u;
            // Drops the low 8 bits, the least random ones of such a generator. The remaining 24
            // run from 0 to 16777215, so u goes from -1 to just under 1.
            const double u = static_cast<double>(x >> 8) / 8388608.0 - 1.0;
            const double env =
                std::exp(-static_cast<double>(i) / (static_cast<double>(burst) / 5.0));
            for (unsigned c = 0; c < channels; ++c)
                a.samples[(start + i) * channels + c] = static_cast<float>(0.9 * env * u);
        }
    }
    return a;
}

Audio silence(double seconds, unsigned sample_rate, unsigned channels) {
    Audio a{{}, channels, sample_rate};
    a.samples.assign(frame_count(seconds, sample_rate) * channels, 0.0f);
    return a;
}

void write_wav(const std::filesystem::path& path, const Audio& audio, WavFormat format) {
    const unsigned bytes = format == WavFormat::Pcm16 ? 2 : format == WavFormat::Pcm24 ? 3 : 4;
    const std::uint32_t data_size = static_cast<std::uint32_t>(audio.samples.size() * bytes);
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    // The RIFF size leaves out its own 8 bytes: a 44-byte header less 8 is 36.
    put_u32(out, 36 + data_size);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, format == WavFormat::Float32 ? 3 : 1);
    put_u16(out, static_cast<std::uint16_t>(audio.channels));
    put_u32(out, audio.sample_rate);
    put_u32(out, audio.sample_rate * audio.channels * bytes);
    put_u16(out, static_cast<std::uint16_t>(audio.channels * bytes));
    put_u16(out, static_cast<std::uint16_t>(bytes * 8));
    out += "data";
    put_u32(out, data_size);
    for (float s : audio.samples) {
        // Only the integer formats use the clamped value; Float32 stores the bits of s as they
        // are, so samples beyond 1.0 survive there.
        const double c = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(s)));
        if (format == WavFormat::Float32) {
            std::uint32_t bits;
            static_assert(sizeof bits == sizeof s);
            std::memcpy(&bits, &s, sizeof bits);
            put_u32(out, bits);
        } else if (format == WavFormat::Pcm16) {
            // Scaling by 32767 keeps both ends symmetric: 1.0 becomes 32767 and -1.0 becomes
            // -32767.
            put_u16(out, static_cast<std::uint16_t>(
                             static_cast<std::int16_t>(std::lround(c * 32767.0))));
        } else {
            const auto v =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(c * 8388607.0)));
            // The low three bytes of the two's complement value are the 24-bit sample: -1 is
            // written as ff ff ff.
            out.push_back(static_cast<char>(v & 0xff));
            out.push_back(static_cast<char>((v >> 8) & 0xff));
            out.push_back(static_cast<char>((v >> 16) & 0xff));
        }
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace vesk::test
