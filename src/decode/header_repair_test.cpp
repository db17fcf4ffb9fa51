#include "decode/header_repair.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/block_reader.hpp"
#include "decode/patched_file_source.hpp"
#include "decode/written_end.hpp"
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
    int reads = 0;
    static constexpr std::uint64_t kBudget = 4 << 20;

    ReadAt read_at() {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
            ++reads;
            bytes += out.size();
            return bytes <= kBudget && file.read_exact_at(offset, out);
        };
    }
};

// Zeros, unwritten space or a flood of tiny chunks past a file's chunks: the walk reads
// a few blocks, and the decoder's view of the file ends where its chunks end. Sizes that
// were right stay unpatched; a size that was wrong becomes what the walk followed.
TEST(HeaderRepair, WalkIsBoundedWhateverFollowsTheChunks) {
    test::TempDir dir;
    const std::uint64_t k256MiB = 256ull << 20, k10GB = 10'000'000'000ull;
    std::string tiny_after;
    for (int i = 0; i < 100000; ++i)
        tiny_after += std::string("abcd\0\0\0\0", 8);
    const std::string wav_head = container(false, 136, {{"fmt ", 16, 16}, {"data", 100, 100}});
    const std::string tiny_before =
        container(false, 0, {{"fmt ", 16, 16}}) + tiny_after.substr(0, 2000 * 8);
    struct Case {
        const char* name;
        std::string head;
        std::uint64_t length;               // with the hole; 0: the head alone
        std::uint64_t end;                  // 0: the first hole, where an open sound chunk ends
        std::optional<std::uint32_t> size;  // the container size patch
        bool be;
    };
    const std::vector<Case> cases = {
        {"wav, zeros", wav_head, k256MiB, 144, std::nullopt, false},
        {"aiff, zeros", container(true, 138, {{"COMM", 18, 18}, {"SSND", 100, 100}}), k256MiB, 146,
         std::nullopt, true},
        {"aiff too small, zeros", container(true, 30, {{"COMM", 18, 18}, {"SSND", 100, 100}}),
         k256MiB, 146, 138, true},
        {"wav, a chunk after the sound, zeros",
         container(false, 136, {{"fmt ", 16, 16}, {"data", 100, 100}, {"LIST", 10, 10}}), k256MiB,
         162, 154, false},
        {"wav, tiny chunks past the sound", wav_head + tiny_after, 0, 144 + 8 * kMaxChunksPastSound,
         136 + 8 * kMaxChunksPastSound, false},
        {"wav, tiny chunks before the sound", tiny_before, 0, 36 + 8 * (kMaxChunks - 1),
         28 + 8 * (kMaxChunks - 1), false},
        {"wav, open sizes",
         container(false, 0xFFFFFFFFu, {{"fmt ", 16, 16}, {"data", 0xFFFFFFFFu, 100}}), k10GB, 0,
         std::nullopt, false},
        {"wav, data size 0", container(false, 0, {{"fmt ", 16, 16}, {"data", 0, 100}}), k10GB, 0, 0,
         false},
        {"aiff, open sizes",
         container(true, 0xFFFFFFFFu, {{"COMM", 18, 18}, {"SSND", 0xFFFFFFFFu, 100}}), k10GB, 0, 0,
         true},
    };
    for (const auto& c : cases) {
        const auto path = sparse_file(dir, "f", c.head, c.length ? c.length : c.head.size());
        auto file = FileHandle::open(path);
        ASSERT_TRUE(file);
        struct stat st {};
        ASSERT_EQ(::fstat(file->fd(), &st), 0);
        const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
        const bool holes = ::lseek(file->fd(), 0, SEEK_HOLE) < static_cast<off_t>(length);
        if (c.end == 0 && !holes)
            continue;  // this file system reports no holes
        CountedReads counted{*file};
        const HeaderRepair r = plan_header_repair(
            length, counted.read_at(),
            [&](std::uint64_t from) { return written_end(file->fd(), from, length); });
        EXPECT_LE(counted.bytes, 2 * BlockReader::kBlockSize) << c.name;
        EXPECT_LE(counted.reads, 2) << c.name;
        EXPECT_FALSE(r.cut_chunk) << c.name;
        if (c.end != 0) {
            EXPECT_EQ(r.end, c.end) << c.name;
        } else {
            // Everything written is kept: the head and the rest of its block.
            EXPECT_GE(r.end, c.head.size()) << c.name;
            EXPECT_LE(r.end, c.head.size() + static_cast<std::uint64_t>(st.st_blksize)) << c.name;
        }
        std::vector<HeaderPatch> expected;
        if (c.size)
            expected.push_back(
                size_patch(*c.size ? *c.size : static_cast<std::uint32_t>(r.end - 8), c.be));
        EXPECT_EQ(r.patches, expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk::decode
