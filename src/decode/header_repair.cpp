#include "decode/header_repair.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/block_reader.hpp"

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

HeaderRepair plan_header_repair(std::uint64_t length, const ReadAt& read_at,
                                const WrittenEnd& written_end) {
    HeaderRepair repair;
    repair.end = length;
    if (length < 12)
        return repair;
    BlockReader reader(length, read_at);
    std::array<std::uint8_t, 12> head{};
    if (!reader.read(0, head))
        return repair;
    bool big_endian = false;
    if (std::memcmp(head.data(), "RIFF", 4) == 0)
        big_endian = false;
    else if (std::memcmp(head.data(), "FORM", 4) == 0)
        big_endian = true;
    else
        return repair;
    const std::uint32_t declared = read_u32(head.data() + 4, big_endian);
    const char* sound_id = big_endian ? "SSND" : "data";

    std::vector<HeaderPatch> patches;
    std::vector<std::string> seen;
    std::uint64_t position = 12;  // the next chunk head
    std::uint64_t followed = 0;   // where the chunks the walk followed end, once known
    int chunks = 0;
    int past_sound = -1;  // chunks looked at past the sound chunk, -1 before it
    for (;;) {
        if (position + 8 > length)
            break;
        if (chunks == kMaxChunks || past_sound == kMaxChunksPastSound) {
            repair.end = position;
            break;
        }
        ++chunks;
        if (past_sound >= 0)
            ++past_sound;
        std::array<std::uint8_t, 8> chunk{};
        if (!reader.read(position, chunk))
            return {{}, false, length};
        if (std::all_of(chunk.begin(), chunk.begin() + 4, [](std::uint8_t b) { return b == 0; })) {
            repair.end = position;
            break;
        }
        const std::uint64_t size = read_u32(chunk.data() + 4, big_endian);
        const bool runs_past = position + 8 + size > length;
        if (std::memcmp(chunk.data(), sound_id, 4) == 0) {
            const bool open = size == 0xFFFFFFFFu || (!big_endian && size == 0);
            if (open || runs_past) {
                // The sound runs to the end of the file, as far as it was written.
                const std::uint64_t from = position + 8;
                repair.end = written_end ? std::clamp(written_end(from), from, length) : length;
                if (!runs_past)
                    followed = repair.end;
            }
            past_sound = 0;
        }
        if (followed != 0)
            break;
        if (runs_past) {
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
    if (followed == 0)
        followed = position;

    const std::uint64_t walked = std::min<std::uint64_t>(followed - 8, 0xFFFFFFFFu);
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
