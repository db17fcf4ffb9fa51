#include "decode/header_repair.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vesk::decode {
namespace {

std::array<std::uint8_t, 4> write_u32(std::uint32_t v, bool big_endian) {
    std::array<std::uint8_t, 4> b{};
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
        b[static_cast<std::size_t>(big_endian ? 3 - i : i)] = byte;
    }
    return b;
}

// The library reads a run of zeros before the sound as one empty chunk after another,
// through a hole as well: each run is given sizes that make it one chunk (a few chunks
// in a run longer than 32-bit sizes reach), skipped at once.
void skip_empty_runs(const meta::ChunkPlan& plan, std::vector<HeaderPatch>& patches) {
    const bool caf = plan.container == meta::Container::caf;
    const std::uint64_t head = caf ? 12 : 8;
    const std::uint64_t longest = caf ? UINT64_MAX / 2 : 0xFFFFFFFFu / head * head;
    for (const meta::EmptyRun& run : plan.empty_runs) {
        for (std::uint64_t at = run.from; run.to - at >= 2 * head;) {
            const std::uint64_t body = std::min(run.to - at - head, longest);
            if (caf) {
                patches.push_back(
                    {at + 4, write_u32(static_cast<std::uint32_t>(body >> 32), true)});
                patches.push_back({at + 8, write_u32(static_cast<std::uint32_t>(body), true)});
            } else {
                patches.push_back(
                    {at + 4, write_u32(static_cast<std::uint32_t>(body), plan.big_endian)});
            }
            at += head + body;
        }
    }
}

}  // namespace

HeaderRepair plan_header_repair(std::uint64_t length, const ReadAt& read_at,
                                const meta::FileHoles& holes) {
    // Repeated "COMT" and "MARK" heads, as the walk passes them.
    std::vector<std::uint64_t> repeats;
    bool seen_comt = false;
    bool seen_mark = false;
    const meta::ChunkVisitor visit = [&](const meta::WalkedChunk& chunk) {
        const std::string_view id(chunk.id.data(), 4);
        bool* seen = id == "COMT" ? &seen_comt : id == "MARK" ? &seen_mark : nullptr;
        if (!seen)
            return;
        if (*seen && repeats.size() < kMaxRenames)
            repeats.push_back(chunk.position);
        *seen = true;
    };
    const meta::ChunkPlan plan = meta::walk_chunks(length, read_at, holes, visit);

    HeaderRepair repair;
    repair.end = plan.end;
    repair.container = plan.container;
    if (plan.container == meta::Container::none)
        return repair;
    repair.cut_chunk = plan.cut_chunk;
    repair.format = plan.format;
    const bool form = plan.container == meta::Container::form;
    if (form)
        for (const std::uint64_t at : repeats)
            repair.patches.push_back({at, {'V', 'E', 'S', 'K'}});
    repair.codec = header_codec(plan, length, read_at);
    repair.patches.insert(repair.patches.end(), repair.codec.patches.begin(),
                          repair.codec.patches.end());
    skip_empty_runs(plan, repair.patches);
    // RF64 and BW64 give their sizes in "ds64"; the library does not read the 32-bit one.
    const bool sized_here =
        form || plan.container == meta::Container::riff || plan.container == meta::Container::rifx;
    const std::uint64_t walked = std::min<std::uint64_t>(plan.followed - 8, 0xFFFFFFFFu);
    const bool streamed_riff = !form && plan.declared == 0xFFFFFFFFu;
    if (sized_here && walked != plan.declared && !streamed_riff)
        repair.patches.push_back(
            {4, write_u32(static_cast<std::uint32_t>(walked), plan.big_endian)});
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
