#include "decode/header_repair.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/patched_file_source.hpp"
#include "meta/block_reader.hpp"
#include "meta/written_end.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::decode {
namespace {

// A container built from chunks: ("RIFF"|"FORM", declared size, form type, chunks).
struct Chunk {
    std::string id;
    std::uint32_t size;   // declared
    std::size_t payload;  // bytes actually present
};

void put_u32(std::string& s, std::uint32_t v, bool be) {
    for (int i = 0; i < 4; ++i) {
        const int shift = be ? 24 - 8 * i : 8 * i;
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

std::string chunks_of(bool be, const std::vector<Chunk>& chunks) {
    std::string s;
    for (const auto& c : chunks) {
        s += c.id;
        put_u32(s, c.size, be);
        s.append(c.payload, '\x11');
    }
    return s;
}

std::string container(bool be, std::uint32_t declared, const std::vector<Chunk>& chunks) {
    std::string s = be ? "FORM" : "RIFF";
    put_u32(s, declared, be);
    s += be ? "AIFF" : "WAVE";
    return s + chunks_of(be, chunks);
}

HeaderRepair plan(const std::string& bytes) {
    return plan_header_repair(bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset + out.size() > bytes.size())
            return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    });
}

// The size of the empty chunk whose size field is at `at`.
HeaderPatch run_patch(std::uint64_t at, std::uint64_t size) {
    std::string s;
    put_u32(s, static_cast<std::uint32_t>(size), false);
    HeaderPatch p{at, {}};
    std::memcpy(p.bytes.data(), s.data(), 4);
    return p;
}

HeaderPatch size_patch(std::uint32_t v, bool be) {
    std::string s;
    put_u32(s, v, be);
    HeaderPatch p{4, {}};
    std::memcpy(p.bytes.data(), s.data(), 4);
    return p;
}

TEST(HeaderRepair, PlansSizeAndIdPatches) {
    const HeaderPatch vesk_at_38{38, {'V', 'E', 'S', 'K'}};
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<HeaderPatch> expected;
        bool cut;
    };
    const std::vector<Case> cases = {
        // fmt 16 + data 100 + LIST 10 appended: walked size 4 + 24 + 108 + 18 = 154.
        {"riff size too small",
         container(false, 120, {{"fmt ", 16, 16}, {"data", 100, 100}, {"LIST", 10, 10}}),
         {size_patch(154, false)},
         false},
        {"riff size zero",
         container(false, 0, {{"fmt ", 16, 16}, {"data", 100, 100}}),
         {size_patch(136, false)},
         false},
        {"riff size right",
         container(false, 136, {{"fmt ", 16, 16}, {"data", 100, 100}}),
         {},
         false},
        {"riff streamed 0xFFFFFFFF left alone",
         container(false, 0xFFFFFFFFu, {{"fmt ", 16, 16}, {"data", 100, 100}}),
         {},
         false},
        // The data chunk claims 1000 bytes but 100 are there: the container ends before it.
        {"cut last chunk",
         container(false, 1032, {{"fmt ", 16, 16}, {"data", 1000, 100}}),
         {size_patch(28, false)},
         true},
        // Odd sizes are padded: 4 + (8 + 3 + 1) + (8 + 10) = 34.
        {"odd chunk padded",
         container(false, 33, {{"abcd", 3, 4}, {"data", 10, 10}}),
         {size_patch(34, false)},
         false},
        // COMT at 12, MARK at 26, second COMT at 38 renamed; size right (4+14+12+14+10).
        {"repeated COMT in FORM",
         container(true, 54, {{"COMT", 6, 6}, {"MARK", 4, 4}, {"COMT", 6, 6}, {"SSND", 2, 2}}),
         {vesk_at_38},
         false},
        {"FORM too small before sound data",
         container(true, 30, {{"COMM", 18, 18}, {"SSND", 100, 100}}),
         {size_patch(138, true)},
         false},
        {"FORM repeated COMT and wrong size",
         container(true, 1, {{"COMT", 6, 6}, {"MARK", 4, 4}, {"COMT", 6, 6}, {"SSND", 2, 2}}),
         {vesk_at_38, size_patch(54, true)},
         false},
        // Repeated ids are only renamed in big-endian containers.
        {"repeated COMT in RIFF",
         container(false, 32, {{"COMT", 6, 6}, {"COMT", 6, 6}}),
         {},
         false},
        {"not a container", "OggS" + std::string(40, '\0'), {}, false},
        {"shorter than 12 bytes", std::string("RIFF\x01\x00\x00\x00WAV", 11), {}, false},
    };
    for (const auto& c : cases) {
        const HeaderRepair r = plan(c.bytes);
        EXPECT_EQ(r.patches, c.expected) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(r.cut_chunk, c.cut) << c.name;
        }
    }
}

TEST(HeaderRepair, PatchedSourceOverlaysAcrossReadBoundariesAndNeverWrites) {
    test::TempDir dir;
    const std::string original = container(true, 30, {{"COMM", 18, 18}, {"SSND", 100, 100}});
    const auto path = dir.write("a.aiff", original);
    auto file = FileHandle::open(path);
    ASSERT_TRUE(file);
    std::vector<HeaderPatch> patches{size_patch(138, true), {40, {'V', 'E', 'S', 'K'}}};
    std::string expected = original;
    std::memcpy(expected.data() + 4, patches[0].bytes.data(), 4);
    std::memcpy(expected.data() + 40, "VESK", 4);

    PatchedFileSource source(std::move(*file), original.size(), patches);
    // Reads of 3 bytes split both patches across read boundaries.
    std::string seen;
    std::uint8_t buf[3];
    for (;;) {
        const auto n = source.read(buf);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        seen.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(source.position(), original.size());

    EXPECT_EQ(source.seek(5, SEEK_SET), 5);
    std::uint8_t two[2];
    ASSERT_EQ(source.read(two), 2);
    EXPECT_EQ(two[0], patches[0].bytes[1]);
    EXPECT_EQ(two[1], patches[0].bytes[2]);
    EXPECT_EQ(source.seek(-4, SEEK_END), static_cast<std::int64_t>(original.size() - 4));
    EXPECT_EQ(source.seek(-100000, SEEK_CUR), -1);

    std::string on_disk(original.size(), '\0');
    auto again = FileHandle::open(path);
    ASSERT_TRUE(again);
    ASSERT_TRUE(
        again->read_exact_at(0, {reinterpret_cast<std::uint8_t*>(on_disk.data()), on_disk.size()}));
    EXPECT_EQ(on_disk, original);
}

// `head` on disk, extended with a hole (no blocks) to `length` bytes.
std::filesystem::path sparse_file(const test::TempDir& dir, const std::string& name,
                                  const std::string& head, std::uint64_t length) {
    const auto path = dir.write(name, head);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
    return path;
}

// The walk's reads of a real file, counted; past a budget every read fails, so that a
// walk that would go on reading ends.
struct CountedReads {
    const FileHandle& file;
    std::uint64_t bytes = 0;
    static constexpr std::uint64_t kBudget = 64 << 20;

    ReadAt read_at() {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
            bytes += out.size();
            return bytes <= kBudget && file.read_exact_at(offset, out);
        };
    }
};

meta::FileHoles holes_of(const FileHandle& file, std::uint64_t length) {
    return {
        [&file, length](std::uint64_t from) { return meta::next_written(file.fd(), from, length); },
        [&file, length] {
            return meta::written_end(file.fd(), length);
        }};
}

std::string rf64(const std::string& magic, std::uint64_t data_size, std::size_t payload) {
    std::string s = magic + std::string(4, '\xFF') + "WAVEds64";
    put_u32(s, 28, false);
    for (const std::uint64_t v : {data_size + 36, data_size, data_size / 4}) {
        put_u32(s, static_cast<std::uint32_t>(v), false);
        put_u32(s, static_cast<std::uint32_t>(v >> 32), false);
    }
    put_u32(s, 0, false);  // no table
    return s + chunks_of(false, {{"fmt ", 16, 16}, {"data", 0xFFFFFFFFu, payload}});
}

// Zeros, unwritten space or a flood of tiny chunks: the walk reads no more than the
// bytes written before the sound and a bounded amount past it, leaps holes, and the
// decoder's view of the file ends where its chunks end, or where its written data ends
// when a sound chunk's size is open or runs past the file. Sizes that
// were right stay unpatched; a size that was wrong becomes what the walk followed.
TEST(HeaderRepair, WalkIsBoundedWhateverSurroundsTheSound) {
    test::TempDir dir;
    const std::uint64_t k256MiB = 256ull << 20, k2GiB = 2ull << 30, k4GiB = 4ull << 30,
                        k10GB = 10'000'000'000ull;
    const auto tiny = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += std::string("abcd\0\0\0\0", 8);
        return s;
    };
    const std::string wav_head = container(false, 136, {{"fmt ", 16, 16}, {"data", 100, 100}});
    const std::string fmt_only = container(false, 0, {{"fmt ", 16, 16}});
    const std::string sound_at_end = chunks_of(false, {{"data", 100, 100}});
    struct Case {
        const char* name;
        std::string head;
        std::uint64_t length;               // with the hole; 0: the head alone
        std::uint64_t end;                  // 0: the head's last written block
        std::optional<std::uint32_t> size;  // the container size patch; 0: end - 8
        std::uint64_t reads;                // at most this many bytes
        bool be = false;
        std::string tail = {};               // written at the end of the file
        std::vector<HeaderPatch> runs = {};  // sizes that make a run of zeros one chunk
        bool cut = false;                    // the sound chunk runs past the end of the file
    };
    const std::uint64_t block = meta::BlockReader::kBlockSize;
    const std::vector<Case> cases = {
        {"wav, zeros", wav_head, k256MiB, 144, std::nullopt, 2 * block},
        {"aiff, zeros", container(true, 138, {{"COMM", 18, 18}, {"SSND", 100, 100}}), k256MiB, 146,
         std::nullopt, 2 * block, true},
        {"aiff too small, zeros", container(true, 30, {{"COMM", 18, 18}, {"SSND", 100, 100}}),
         k256MiB, 146, 138, 2 * block, true},
        {"wav, a chunk after the sound, zeros",
         container(false, 136, {{"fmt ", 16, 16}, {"data", 100, 100}, {"LIST", 10, 10}}), k256MiB,
         162, 154, 2 * block},
        {"wav, 100000 tiny chunks past the sound", wav_head + tiny(100000), 0, 144 + 800000,
         136 + 800000, 800000 + 2 * block},
        {"wav, tiny chunks past the sound beyond the bound", wav_head + tiny(1 << 20), 0,
         0xFFFFFFFF, std::nullopt, meta::kMaxReadPastSound + 2 * block},
        {"wav, 5000 tiny chunks before the sound", fmt_only + tiny(5000) + sound_at_end, 0,
         36 + 40000 + 108, 28 + 40000 + 108, 40000 + 2 * block},
        // Sound written far into a file whose header room was never written.
        {"wav, a hole before the sound",
         fmt_only,
         k256MiB + 112,
         k256MiB + 112,
         k256MiB + 104,
         3 * block,
         false,
         sound_at_end,
         {run_patch(40, k256MiB - 40)}},
        {"wav, open sizes",
         container(false, 0xFFFFFFFFu, {{"fmt ", 16, 16}, {"data", 0xFFFFFFFFu, 100}}), k10GB, 0,
         std::nullopt, 2 * block},
        {"wav, data size 0", container(false, 0, {{"fmt ", 16, 16}, {"data", 0, 100}}), k10GB, 0, 0,
         2 * block},
        // A truncate that cut the sound short: it ends where the written data ends.
        {"wav, data size past a truncated end",
         container(false, 0xFFFFFFF4u, {{"fmt ", 16, 16}, {"data", 0xFFFFFFD0u, 100}}),
         k2GiB,
         0,
         28,
         2 * block,
         false,
         {},
         {},
         true},
        // A size that fits the file is believed: the hole inside the sound is silence.
        {"wav, data size that fits, a hole inside the sound",
         container(false, 0xFFFFFFF4u, {{"fmt ", 16, 16}, {"data", 0xFFFFFFD0u, 100}}), k4GiB,
         0xFFFFFFFCu, std::nullopt, 2 * block},
        {"aiff, SSND size that fits, a hole inside the sound",
         container(true, 0xFFFFFFF6u, {{"COMM", 18, 18}, {"SSND", 0xFFFFFFD0u, 100}}), k4GiB,
         0xFFFFFFFEu, std::nullopt, 2 * block, true},
        {"aiff, open sizes",
         container(true, 0xFFFFFFFFu, {{"COMM", 18, 18}, {"SSND", 0xFFFFFFFFu, 100}}), k10GB, 0, 0,
         2 * block, true},
        {"rf64, right sizes, a sparse tail", rf64("RF64", 100, 100), k10GB, 180, std::nullopt,
         2 * block},
        {"bw64, right sizes, a sparse tail", rf64("BW64", 100, 100), k10GB, 180, std::nullopt,
         2 * block},
        {"rf64, ds64 claiming 10 GB of a 5 GB file",
         rf64("RF64", k10GB, 100),
         k10GB / 2,
         0,
         std::nullopt,
         2 * block,
         false,
         {},
         {},
         true},
        {"rf64, ds64 of 10 GB that fits, a hole inside the sound", rf64("RF64", k10GB, 100),
         k10GB + 1000, k10GB + 80, std::nullopt, 2 * block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t length = c.length ? c.length : c.head.size();
        const auto path = sparse_file(dir, "f", c.head, length);
        if (!c.tail.empty()) {
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fseeko(f, static_cast<off_t>(length - c.tail.size()), SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(c.tail.data(), 1, c.tail.size(), f), c.tail.size());
            std::fclose(f);
        }
        auto file = FileHandle::open(path);
        ASSERT_TRUE(file);
        struct stat st {};
        ASSERT_EQ(::fstat(file->fd(), &st), 0);
        const bool holes = ::lseek(file->fd(), 0, SEEK_HOLE) < static_cast<off_t>(length);
        if (c.length && !holes)
            continue;  // this file system reports no holes
        CountedReads counted{*file};
        const HeaderRepair r =
            plan_header_repair(length, counted.read_at(), holes_of(*file, length));
        EXPECT_LE(counted.bytes, c.reads);
        EXPECT_EQ(r.cut_chunk, c.cut);
        if (c.end == 0xFFFFFFFF) {
            EXPECT_LT(r.end, length);
            EXPECT_GE(r.end, meta::kMaxReadPastSound / 2);
        } else if (c.end != 0) {
            EXPECT_EQ(r.end, c.end);
        } else {
            // Everything written is kept: the head and the rest of its block.
            EXPECT_GE(r.end, c.head.size());
            EXPECT_LE(r.end, c.head.size() + static_cast<std::uint64_t>(st.st_blksize));
        }
        std::vector<HeaderPatch> expected = c.runs;
        if (c.size)
            expected.push_back(
                size_patch(*c.size ? *c.size : static_cast<std::uint32_t>(r.end - 8), c.be));
        if (c.end != 0xFFFFFFFF) {
            EXPECT_EQ(r.patches, expected);
        }
    }
}

}  // namespace
}  // namespace vesk::decode
