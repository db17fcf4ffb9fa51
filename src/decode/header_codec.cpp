#include "decode/header_codec.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace vesk::decode {
namespace {

std::uint32_t be16(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]};
}

std::uint32_t be32(const std::uint8_t* p) {
    return (be16(p) << 16) | be16(p + 2);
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

constexpr std::uint32_t kTagExtensible = 0xFFFE;

std::array<std::uint8_t, 4> be32_bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The coding of a RIFX format chunk's first 16 bytes, the fields of a WAV one, each
// big-endian; `tag` is the format tag, or the sub-format's for the extensible form.
HeaderCodec rifx_coding(const std::uint8_t* fmt, std::uint32_t tag) {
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

// The library reads only the 16-byte format chunk of a RIFX file (it refuses a longer
// one, as sox writes for floats and for more than 16 bits). A longer one is shown to it
// as those 16 bytes and then an unknown chunk that covers the rest, together with the
// chunk that follows when the rest is too short to hold a chunk head (sox's "fact").
// Nothing the library needs is in either: the sound chunk is never covered.
bool show_short_format(const meta::WalkedChunk& format, std::uint64_t length,
                       const meta::ReadAt& read_at, HeaderCodec& codec) {
    const std::uint64_t body = format.body();
    const std::uint64_t fake = body + 16;                     // the unknown chunk's head
    std::uint64_t to = body + format.size + format.size % 2;  // where it must end
    if (to > length)
        return false;
    if (to < fake + 8) {
        std::array<std::uint8_t, 8> next{};
        if (to + next.size() > length || !read_at(to, next))
            return false;
        const std::string_view id(reinterpret_cast<const char*>(next.data()), 4);
        const std::uint64_t size = be32(&next[4]);
        if (id == "data" || to + 8 + size > length)
            return false;
        to += 8 + size + size % 2;
    }
    codec.patches.push_back({format.position + 4, be32_bytes(16)});
    codec.patches.push_back({fake, {'V', 'E', 'S', 'K'}});
    codec.patches.push_back({fake + 4, be32_bytes(static_cast<std::uint32_t>(to - fake - 8))});
    return true;
}

HeaderCodec rifx_codec(const meta::WalkedChunk& format, std::uint64_t length,
                       const meta::ReadAt& read_at) {
    std::array<std::uint8_t, 40> fmt{};
    const std::uint64_t body = format.body();
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(format.size, fmt.size()));
    if (wanted < 16 || body + wanted > length || !read_at(body, std::span(fmt).first(wanted)))
        return {};  // the library finds no format either
    std::uint32_t tag = be16(&fmt[0]);
    if (tag == kTagExtensible) {
        // The sub-format's tag leads its GUID; the rest of the GUID is not checked.
        if (wanted < 40 || be16(&fmt[16]) < 22)
            return refuse("big-endian WAV of an extensible format without its sub-format");
        tag = be16(&fmt[24]);
    }
    HeaderCodec codec = rifx_coding(fmt.data(), tag);
    if (codec.coding == SampleCoding::refused || format.size < 18)
        return codec;
    if (!show_short_format(format, length, read_at, codec))
        return refuse("big-endian WAV whose format chunk the decoder cannot be shown");
    if (tag != be16(&fmt[0]))
        codec.patches.push_back({body,
                                 {static_cast<std::uint8_t>(tag >> 8),
                                  static_cast<std::uint8_t>(tag), fmt[2], fmt[3]}});
    return codec;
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
        c.patches.push_back({comm_body + 18, {'s', 'o', 'w', 't'}});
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
    if (plan.container == meta::Container::rifx)
        return rifx_codec(format, length, read_at);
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
