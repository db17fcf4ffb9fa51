#include "decode/header_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace vesk::decode {
namespace {

std::uint32_t be16(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]};
}

std::string hex16(std::uint32_t v) {
    constexpr const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        s.push_back(digits[(v >> shift) & 0xF]);
    return s;
}

HeaderCodec refuse(std::string why) {
    HeaderCodec c;
    c.coding = SampleCoding::refused;
    c.refusal = std::move(why);
    return c;
}

HeaderCodec named(SampleCoding coding, std::uint32_t bytes) {
    HeaderCodec c;
    c.coding = coding;
    c.bytes_per_sample = bytes;
    return c;
}

constexpr std::uint32_t kTagPcm = 0x0001;
constexpr std::uint32_t kTagFloat = 0x0003;
constexpr std::uint32_t kTagAlaw = 0x0006;
constexpr std::uint32_t kTagMulaw = 0x0007;

// A RIFX format chunk: the fields of a WAV one, each big-endian.
HeaderCodec rifx_codec(const std::array<std::uint8_t, 16>& fmt) {
    const std::uint32_t tag = be16(&fmt[0]);
    const std::uint32_t channels = be16(&fmt[2]);
    const std::uint32_t block_align = be16(&fmt[12]);
    const std::uint32_t bits = be16(&fmt[14]);
    if (tag == kTagAlaw || tag == kTagMulaw)
        return {};  // one byte a sample: no byte order
    if (tag != kTagPcm && tag != kTagFloat)
        return refuse("big-endian WAV of format tag " + hex16(tag));
    const std::uint32_t bytes = (bits + 7) / 8;
    if (channels == 0 || bits == 0 || block_align != bytes * channels)
        return refuse("big-endian WAV of " + std::to_string(bits) + "-bit samples in blocks of "
                      + std::to_string(block_align) + " bytes");
    if (tag == kTagFloat) {
        if (bits == 32)
            return named(SampleCoding::f32be, 4);
        if (bits == 64)
            return named(SampleCoding::f64be, 8);
        return refuse("big-endian WAV of " + std::to_string(bits) + "-bit floating-point samples");
    }
    switch (bytes) {
        case 1:
            return {};  // unsigned bytes, as the library reads them
        case 2:
            return named(SampleCoding::s16be, 2);
        case 3:
            return named(SampleCoding::s24be, 3);
        case 4:
            return named(SampleCoding::s32be, 4);
        default:
            return refuse("big-endian WAV of " + std::to_string(bits) + "-bit samples");
    }
}

// An AIFF-C "COMM" chunk: channels, frames, bits, rate (80 bits), compression id.
HeaderCodec aifc_codec(const std::array<std::uint8_t, 22>& comm, std::uint64_t comm_body) {
    const std::string_view id(reinterpret_cast<const char*>(&comm[18]), 4);
    const std::uint32_t bits = be16(&comm[6]);
    const std::uint32_t bytes = (bits + 7) / 8;
    const bool little = id == "sowt" || id == "42n1" || id == "23ni";
    if (!little && id != "twos")
        return {};
    if (bits == 0 || bytes > 4)
        return refuse("AIFF-C '" + std::string(id) + "' of " + std::to_string(bits)
                      + "-bit samples");
    constexpr std::array<SampleCoding, 5> kLittle = {SampleCoding::refused, SampleCoding::s8,
                                                     SampleCoding::s16le, SampleCoding::s24le,
                                                     SampleCoding::s32le};
    constexpr std::array<SampleCoding, 5> kBig = {SampleCoding::refused, SampleCoding::s8,
                                                  SampleCoding::s16be, SampleCoding::s24be,
                                                  SampleCoding::s32be};
    HeaderCodec c = named((little ? kLittle : kBig)[bytes], bytes);
    if (id == "42n1" || id == "23ni") {
        if (bytes != (id == "42n1" ? 3u : 4u))
            return refuse("AIFF-C '" + std::string(id) + "' of " + std::to_string(bits)
                          + "-bit samples");
        // The library knows these little-endian samples only by the id 'sowt'.
        c.patch = HeaderPatch{comm_body + 18, {'s', 'o', 'w', 't'}};
    }
    return c;
}

}  // namespace

HeaderCodec header_codec(const meta::ChunkPlan& plan, std::uint64_t length,
                         const meta::ReadAt& read_at) {
    if (!plan.format)
        return {};
    const meta::WalkedChunk& format = *plan.format;
    const std::uint64_t body = format.body();
    if (plan.container == meta::Container::rifx) {
        std::array<std::uint8_t, 16> fmt{};
        if (format.size < fmt.size() || body + fmt.size() > length || !read_at(body, fmt))
            return {};  // the library finds no format either
        return rifx_codec(fmt);
    }
    if (plan.container == meta::Container::form
        && std::string_view(plan.form.data(), plan.form.size()) == "AIFC") {
        std::array<std::uint8_t, 22> comm{};
        if (format.size < comm.size() || body + comm.size() > length || !read_at(body, comm))
            return {};
        return aifc_codec(comm, body);
    }
    return {};
}

}  // namespace vesk::decode
