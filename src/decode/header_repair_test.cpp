#include "decode/header_repair.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/patched_file_source.hpp"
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

std::string container(bool be, std::uint32_t declared, const std::vector<Chunk>& chunks) {
    std::string s = be ? "FORM" : "RIFF";
    put_u32(s, declared, be);
    s += be ? "AIFF" : "WAVE";
    for (const auto& c : chunks) {
        s += c.id;
        put_u32(s, c.size, be);
        s.append(c.payload, '\x11');
    }
    return s;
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

}  // namespace
}  // namespace vesk::decode
