/*
 * Turns interleaved stereo floats into a 24-bit PCM WAV file with one or two channels. Both public
 * writers pass fill_wav as a callback to the base file functions, which deal with the target and
 * its name. fill_wav works out the sizes first, because the header goes out before the samples and
 * is not revisited, then converts block by block through pcm24.
 */
#include "render/wav_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base/new_file.hpp"

namespace vesk::render {
namespace {

// Low byte first, as WAV requires: 0x1234 is stored as 34 12. The pointer is passed by reference,
// so each call goes on where the last one stopped.
void put_u16(std::uint8_t*& p, std::uint32_t v) {
    *p++ = static_cast<std::uint8_t>(v & 0xff);
    *p++ = static_cast<std::uint8_t>((v >> 8) & 0xff);
}

void put_u32(std::uint8_t*& p, std::uint32_t v) {
    put_u16(p, v & 0xffff);
    put_u16(p, v >> 16);
}

// The array type admits only four-letter literals; their closing zero is not written.
void put_tag(std::uint8_t*& p, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<std::uint8_t>(tag[i]);
}

base::Result<> write_all(std::FILE* out, const std::uint8_t* data, std::size_t n) {
    // A short write may leave errno at 0, which would read as success, so EIO stands in.
    if (std::fwrite(data, 1, n, out) != n)
        return base::fail(std::generic_category().message(errno ? errno : EIO));
    return {};
}

base::Result<> fill_wav(std::FILE* out, const WavContent& c) {
    const std::uint64_t frames = c.samples.size() / 2;
    const std::uint32_t channels = c.mono ? 1 : 2;
    // Only mono with an odd frame count needs the pad: 3 frames make 9 data bytes and 1 pad byte,
    // so the RIFF size is 36 + 9 + 1 = 46 while the data size stays 9.
    const std::uint64_t data_bytes = frames * channels * 3;
    // A chunk of odd length is followed by a pad byte, which the RIFF size counts.
    const std::uint64_t pad = data_bytes % 2;
    // RIFF sizes are 32-bit; 900 s of stereo at 192 kHz stays far below.
    if (data_bytes + pad + 36 > std::numeric_limits<std::uint32_t>::max())
        return base::fail("The render is too long for a WAV file");
    std::array<std::uint8_t, 44> header{};
    std::uint8_t* p = header.data();
    put_tag(p, "RIFF");
    put_u32(p, static_cast<std::uint32_t>(36 + data_bytes + pad));
    put_tag(p, "WAVE");
    put_tag(p, "fmt ");
    put_u32(p, 16);
    put_u16(p, 1);  // PCM integer
    put_u16(p, channels);
    put_u32(p, c.sample_rate);
    // Bytes per second, then bytes per frame: 264600 and 6 for stereo at 44100 Hz.
    put_u32(p, c.sample_rate * channels * 3);
    put_u16(p, channels * 3);
    put_u16(p, 24);
    put_tag(p, "data");
    put_u32(p, static_cast<std::uint32_t>(data_bytes));
    VESK_TRY(write_all(out, header.data(), header.size()));

    constexpr std::size_t kChunkFrames = 8192;
    // Sized for stereo at 6 bytes a frame; mono fills half, so the write below goes by `q` and not
    // by the buffer's size.
    std::vector<std::uint8_t> chunk(kChunkFrames * 6);
    const float* s = c.samples.data();
    for (std::uint64_t f = 0; f < frames;) {
        const std::uint64_t n = std::min<std::uint64_t>(kChunkFrames, frames - f);
        std::uint8_t* q = chunk.data();
        for (std::uint64_t i = 0; i < n; ++i, ++f) {
            const float l = s[2 * f], r = s[2 * f + 1];
            auto put = [&q](std::int32_t v) {
                // As unsigned, a negative value keeps its two's complement bytes: -1 becomes ff ff
                // ff once the top byte is dropped.
                const auto u = static_cast<std::uint32_t>(v);
                *q++ = static_cast<std::uint8_t>(u & 0xff);
                *q++ = static_cast<std::uint8_t>((u >> 8) & 0xff);
                *q++ = static_cast<std::uint8_t>((u >> 16) & 0xff);
            };
            if (c.mono) {
                put(pcm24((l + r) * 0.5f));
            } else {
                put(pcm24(l));
                put(pcm24(r));
            }
        }
        VESK_TRY(write_all(out, chunk.data(), static_cast<std::size_t>(q - chunk.data())));
    }
    if (pad != 0) {
        const std::uint8_t zero = 0;
        VESK_TRY(write_all(out, &zero, 1));
    }
    return {};
}

}  // namespace

std::int32_t pcm24(float value) noexcept {
    // clamp would let NaN through, and converting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // Doubles keep the product exact enough to cut: 0.5 gives 4194303.5, stored as 4194303.
    // Infinities end at full scale, and -8388608 never occurs.
    const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
    return static_cast<std::int32_t>(v * 8388607.0);  // truncates towards zero
}

base::Result<> write_wav_file(const std::filesystem::path& target,
                              const std::vector<float>& samples, std::uint32_t sample_rate,
                              bool mono) {
    const WavContent content{samples, sample_rate, mono};
    return base::write_new_file(target,
                                [&content](std::FILE* out) { return fill_wav(out, content); });
}

base::Result<std::filesystem::path> write_wav_file_in(const std::filesystem::path& dir,
                                                      const std::string& name,
                                                      const WavContent& content) {
    return base::write_new_file_in(dir, name,
                                   [&content](std::FILE* out) { return fill_wav(out, content); });
}

}  // namespace vesk::render
