#include "meta/chunk_walk.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "base/files.hpp"
#include "meta/block_reader.hpp"
#include "meta/written_end.hpp"

namespace vesk::meta {
namespace {

std::uint32_t read_u32(const std::uint8_t* p, bool big_endian) {
    if (big_endian)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16)
               | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8)
           | std::uint32_t{p[0]};
}

std::uint64_t read_u64_le(const std::uint8_t* p) {
    return std::uint64_t{read_u32(p, false)} | (std::uint64_t{read_u32(p + 4, false)} << 32);
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Ids that writers write are four printable ASCII characters.
bool printable_id(const std::uint8_t* p) {
    return std::all_of(p, p + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

bool id_is(const std::uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

// Past a run of empty chunk heads (`head` zero bytes each) from `at`, whose head is one:
// the first head that is not, or the first that no longer fits in the file. Holes are
// leapt, written zeros are read a block at a time. False when a read fails.
bool past_empty_heads(std::uint64_t& at, std::uint64_t length, std::size_t head,
                      const ReadAt& read_at, const FileHoles& holes) {
    std::vector<std::uint8_t> block(BlockReader::kBlockSize / head * head);
    for (;;) {
        if (at + head > length)
            return true;
        if (holes.next_written) {
            const std::uint64_t written = std::min(holes.next_written(at), length);
            if (written > at)
                at += (written - at) / head * head;  // a hole reads as zeros
            if (at + head > length)
                return true;
        }
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(block.size(), (length - at) / head * head));
        if (!read_at(at, std::span(block).first(n)))
            return false;
        for (std::size_t i = 0; i < n; i += head)
            if (!all_zero(block.data() + i, head)) {
                at += i;
                return true;
            }
        at += n;
    }
}

std::uint64_t read_u64_be(const std::uint8_t* p) {
    return (std::uint64_t{read_u32(p, true)} << 32) | read_u32(p + 4, true);
}

}  // namespace

ChunkPlan walk_chunks(std::uint64_t length, const ReadAt& read_at, const FileHoles& holes,
                      const ChunkVisitor& visit) {
    ChunkPlan plan;
    plan.end = length;
    if (length < 12)
        return plan;
    std::uint64_t bytes_read = 0;
    const ReadAt counted = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        bytes_read += out.size();
        return read_at(offset, out);
    };
    BlockReader reader(length, counted);
    std::array<std::uint8_t, 12> head{};
    if (!reader.read(0, head))
        return plan;
    Container container = Container::none;
    if (id_is(head.data(), "RIFF"))
        container = Container::riff;
    else if (id_is(head.data(), "RIFX"))
        container = Container::rifx;
    else if (id_is(head.data(), "RF64"))
        container = Container::rf64;
    else if (id_is(head.data(), "BW64"))
        container = Container::bw64;
    else if (id_is(head.data(), "FORM"))
        container = Container::form;
    else if (id_is(head.data(), "caff"))
        container = Container::caf;
    else
        return plan;
    const bool caf = container == Container::caf;
    const bool big_endian = container == Container::rifx || container == Container::form || caf;
    const bool sized_by_ds64 = container == Container::rf64 || container == Container::bw64;
    const bool form = container == Container::form;
    const char* sound_id = form ? "SSND" : "data";
    const char* format_id = form ? "COMM" : caf ? "desc" : "fmt ";
    // CAF: 12-byte heads with 64-bit sizes (negative: to the end of the file), no padding.
    const std::size_t head_size = caf ? 12 : 8;

    plan.container = container;
    plan.big_endian = big_endian;
    if (!caf) {
        std::memcpy(plan.form.data(), head.data() + 8, 4);
        plan.declared = read_u32(head.data() + 4, big_endian);
    }
    const std::uint64_t written =
        holes.written_end ? std::min(holes.written_end(), length) : length;
    const auto failed = [length] {
        ChunkPlan none;
        none.end = length;
        return none;
    };
    // The written end never cuts into a sound chunk whose size fits the file: what that
    // size holds is sound, holes included.
    const auto finish = [&](std::uint64_t position) {
        if (plan.followed == 0)
            plan.followed = position;
        plan.end = std::min(plan.end, std::max(written, plan.sound_end));
        return plan;
    };

    std::uint64_t position = caf ? 8 : 12;
    std::uint64_t ds64_data = 0;
    if (sized_by_ds64) {
        // The sizes that do not fit in 32 bits are in "ds64", which the library reads
        // first; without it the library refuses the file.
        std::array<std::uint8_t, 32> ds64{};
        if (length < 44 || !reader.read(12, ds64))
            return failed();
        const std::uint32_t size = read_u32(ds64.data() + 4, false);
        if (!id_is(ds64.data(), "ds64") || size < 24)
            return finish(12);
        ds64_data = read_u64_le(ds64.data() + 16);
        if (visit)
            visit({{'d', 's', '6', '4'}, 12, size});
        position = 20 + std::uint64_t{size};
    }

    bool past_sound = false;
    std::uint64_t read_at_sound = 0;
    for (;;) {
        if (position + head_size > length)
            break;
        if (past_sound && bytes_read - read_at_sound >= kMaxReadPastSound) {
            plan.end = position;
            break;
        }
        std::array<std::uint8_t, 12> bytes{};
        if (!reader.read(position, std::span(bytes).first(head_size)))
            return failed();
        if (all_zero(bytes.data(), 4)) {
            // Zeros past the sound are padding, and nothing follows; before it they are
            // chunks to skip, as the library skips them.
            if (past_sound) {
                plan.end = position;
                break;
            }
            if (all_zero(bytes.data() + 4, head_size - 4)) {
                const std::uint64_t run_from = position;
                if (!past_empty_heads(position, length, head_size, counted, holes))
                    return failed();
                if (position - run_from >= kLongEmptyRun && plan.empty_runs.size() < kMaxEmptyRuns)
                    plan.empty_runs.push_back({run_from, position});
                continue;
            }
        }
        WalkedChunk chunk;
        std::memcpy(chunk.id.data(), bytes.data(), 4);
        chunk.position = position;
        chunk.head = static_cast<std::uint8_t>(head_size);
        const std::uint64_t size_field =
            caf ? read_u64_be(bytes.data() + 4) : read_u32(bytes.data() + 4, big_endian);
        const bool negative = caf && size_field >> 63 != 0;
        chunk.size = negative ? 0 : size_field;
        const bool is_sound = !plan.sound && id_is(bytes.data(), sound_id);
        if (is_sound && sized_by_ds64)
            chunk.size = ds64_data;
        const bool runs_past = negative || chunk.size > length - position - head_size;
        if (visit)
            visit(chunk);
        if (!plan.format && id_is(bytes.data(), format_id))
            plan.format = chunk;
        if (is_sound) {
            plan.sound = chunk;
            const bool open =
                caf ? negative
                    : !sized_by_ds64 && (size_field == 0xFFFFFFFFu || (!form && size_field == 0));
            const std::uint64_t from = position + head_size;
            if (open || runs_past) {
                // The sound holds the rest of the file, as far as it was written.
                plan.sound_end = std::clamp(written, from, length);
                plan.end = plan.sound_end;
                plan.cut_chunk = runs_past && !negative;
                return finish(plan.cut_chunk ? position : plan.end);
            }
            // A size that fits the file is believed: a hole inside it is silence.
            plan.sound_end = from + chunk.size;
            past_sound = true;
            read_at_sound = bytes_read;
        } else if (runs_past) {
            plan.cut_chunk = true;
            break;
        }
        std::uint64_t next = position + head_size + chunk.size;
        if (!caf && next % 2 == 1) {
            // Chunks are padded to an even length. Past the sound, a writer that left out
            // the pad byte is believed when only the unpadded position holds a chunk id.
            std::array<std::uint8_t, 8> padded{};
            std::array<std::uint8_t, 8> unpadded{};
            const bool missing_pad =
                past_sound && next + 9 <= length && reader.read(next + 1, padded)
                && !printable_id(padded.data()) && !all_zero(padded.data(), 4)
                && reader.read(next, unpadded) && printable_id(unpadded.data());
            if (!missing_pad)
                ++next;
        }
        position = std::min(length, next);
    }
    return finish(position);
}

ChunkPlan walk_file_chunks(int fd, std::uint64_t length, const ChunkVisitor& visit) {
    const ReadAt read_at = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
        return base::read_exact_at(fd, offset, out);
    };
    FileHoles holes;
    holes.next_written = [fd, length](std::uint64_t from) {
        return next_written(fd, from, length);
    };
    holes.written_end = [fd, length] {
        return written_end(fd, length);
    };
    return walk_chunks(length, read_at, holes, visit);
}

}  // namespace vesk::meta
