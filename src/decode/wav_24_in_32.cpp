/*
 * Tells which of two 24-in-32-bit layouts a WAV has, from the format chunk alone. wav_24_in_32
 * checks the container and the chunk's place and reads at most 40 bytes of it, then layout_of
 * compares the fields; whatever fails a check gives none.
 */
#include "decode/wav_24_in_32.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::decode {
namespace {

std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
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
    // Each sample must fill four bytes, so stereo needs a block of 8; packed 24-bit stereo, with a
    // block of 6, stops here.
    if (channels == 0 || block_align != 4 * channels)
        return Wav24In32::none;
    if (tag == kTagPcm && bits == 24)
        return Wav24In32::low_bytes;
    // The chunk must reach the end of the sub-format GUID, since fmt stays zero past what was
    // read.
    if (tag == kTagExtensible && size >= 40 && le16(&fmt[16]) >= 22 && bits == 32
        && le16(&fmt[18]) == 24 && le16(&fmt[24]) == kTagPcm
        && std::memcmp(&fmt[26], kPcmGuidTail.data(), kPcmGuidTail.size()) == 0)
        return Wav24In32::high_bits;
    return Wav24In32::none;
}

}  // namespace

Wav24In32 wav_24_in_32(const HeaderRepair& plan, std::uint64_t length, const ReadAt& read_at) {
    using meta::Container;
    if ((plan.container != Container::riff && plan.container != Container::rf64
         && plan.container != Container::bw64)
        || !plan.format)
        return Wav24In32::none;
    std::array<std::uint8_t, 40> fmt{};
    const std::uint64_t size = plan.format->size;
    const std::uint64_t at = plan.format->body();
    const std::uint64_t wanted = std::min<std::uint64_t>(size, fmt.size());
    // Sixteen bytes reach through the bits per sample at offset 14, all that the plain tag needs.
    if (wanted < 16 || at + wanted > length || !read_at(at, std::span(fmt).first(wanted)))
        return Wav24In32::none;
    return layout_of(fmt, size);
}

}  // namespace vesk::decode
