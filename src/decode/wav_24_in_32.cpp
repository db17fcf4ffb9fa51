#include "decode/wav_24_in_32.hpp"

#include <array>
#include <cstring>

namespace vesk::decode {
namespace {

std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
}

std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (le16(p + 2) << 16);
}

constexpr std::uint32_t kTagPcm = 0x0001;
constexpr std::uint32_t kTagExtensible = 0xFFFE;
// The sub-format GUID of integer PCM after its leading tag.
constexpr std::array<std::uint8_t, 14> kPcmGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Wav24In32 layout_of(const std::array<std::uint8_t, 40>& fmt, std::uint64_t size) {
    const std::uint32_t tag = le16(&fmt[0]);
    const std::uint32_t channels = le16(&fmt[2]);
    const std::uint32_t block_align = le16(&fmt[12]);
    const std::uint32_t bits = le16(&fmt[14]);
    if (channels == 0 || block_align != 4 * channels)
        return Wav24In32::none;
    if (tag == kTagPcm && bits == 24)
        return Wav24In32::low_bytes;
    if (tag == kTagExtensible && size >= 40 && le16(&fmt[16]) >= 22 && bits == 32
        && le16(&fmt[18]) == 24 && le16(&fmt[24]) == kTagPcm
        && std::memcmp(&fmt[26], kPcmGuidTail.data(), kPcmGuidTail.size()) == 0)
        return Wav24In32::high_bits;
    return Wav24In32::none;
}

}  // namespace

Wav24In32 wav_24_in_32(std::uint64_t length, const ReadAt& read_at) {
    std::array<std::uint8_t, 12> head{};
    if (length < 12 || !read_at(0, head))
        return Wav24In32::none;
    const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0
                      || std::memcmp(head.data(), "RF64", 4) == 0
                      || std::memcmp(head.data(), "BW64", 4) == 0;
    if (!riff || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return Wav24In32::none;
    // The format chunk comes before the sound data; a few chunks are walked to it.
    std::uint64_t position = 12;
    for (int chunks = 0; chunks < 64 && position + 8 <= length; ++chunks) {
        std::array<std::uint8_t, 8> chunk{};
        if (!read_at(position, chunk))
            return Wav24In32::none;
        const std::uint64_t size = le32(&chunk[4]);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<std::uint8_t, 40> fmt{};
            const std::uint64_t wanted = std::min<std::uint64_t>(size, fmt.size());
            if (wanted < 16 || position + 8 + wanted > length
                || !read_at(position + 8, std::span(fmt).first(wanted)))
                return Wav24In32::none;
            return layout_of(fmt, size);
        }
        if (std::memcmp(chunk.data(), "data", 4) == 0)
            return Wav24In32::none;
        position += 8 + size + (size % 2);
    }
    return Wav24In32::none;
}

}  // namespace vesk::decode
