#include "decode/header_repair.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace vesk::decode {
namespace {

std::uint32_t read_u32(const std::uint8_t* p, bool big_endian) {
    if (big_endian)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16)
               | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8)
           | std::uint32_t{p[0]};
}

std::array<std::uint8_t, 4> write_u32(std::uint32_t v, bool big_endian) {
    std::array<std::uint8_t, 4> b{};
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
        b[static_cast<std::size_t>(big_endian ? 3 - i : i)] = byte;
    }
    return b;
}

}  // namespace

HeaderRepair plan_header_repair(std::uint64_t length, const ReadAt& read_at) {
    HeaderRepair repair;
    if (length < 12)
        return repair;
    std::array<std::uint8_t, 12> head{};
    if (!read_at(0, head))
        return repair;
    bool big_endian = false;
    if (std::memcmp(head.data(), "RIFF", 4) == 0)
        big_endian = false;
    else if (std::memcmp(head.data(), "FORM", 4) == 0)
        big_endian = true;
    else
        return repair;
    const std::uint32_t declared = read_u32(head.data() + 4, big_endian);

    std::vector<HeaderPatch> patches;
    std::vector<std::string> seen;
    std::uint64_t position = 12;
    for (;;) {
        if (position + 8 > length)
            break;
        std::array<std::uint8_t, 8> chunk{};
        if (!read_at(position, chunk))
            return {};
        const std::uint64_t size = read_u32(chunk.data() + 4, big_endian);
        if (position + 8 + size > length) {
            repair.cut_chunk = true;
            break;
        }
        if (big_endian) {
            const std::string id(reinterpret_cast<const char*>(chunk.data()), 4);
            if (id == "COMT" || id == "MARK") {
                if (std::find(seen.begin(), seen.end(), id) != seen.end())
                    patches.push_back({position, {'V', 'E', 'S', 'K'}});
                else
                    seen.push_back(id);
            }
        }
        position = std::min(length, position + 8 + size + (size % 2));
    }

    const std::uint64_t walked = std::min<std::uint64_t>(position - 8, 0xFFFFFFFFu);
    const bool streamed_riff = !big_endian && declared == 0xFFFFFFFFu;
    if (walked != declared && !streamed_riff)
        patches.push_back({4, write_u32(static_cast<std::uint32_t>(walked), big_endian)});
    repair.patches = std::move(patches);
    return repair;
}

void apply_header_patches(std::span<const HeaderPatch> patches, std::uint64_t position,
                          std::span<std::uint8_t> bytes) {
    const std::uint64_t end = position + bytes.size();
    for (const auto& patch : patches) {
        const std::uint64_t from = std::max(patch.offset, position);
        const std::uint64_t to = std::min(patch.offset + 4, end);
        for (std::uint64_t at = from; at < to; ++at)
            bytes[at - position] = patch.bytes[at - patch.offset];
    }
}

}  // namespace vesk::decode
