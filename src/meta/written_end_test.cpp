#include "meta/written_end.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/temp_dir.hpp"

namespace vesk::meta {
namespace {

// A file of `length` bytes with `blocks` written (block numbers, in units of the file
// system's block) and holes everywhere else.
struct SparseFile {
    int fd = -1;
    std::uint64_t block = 0;
    SparseFile(const std::filesystem::path& path, const std::vector<std::uint64_t>& blocks,
               std::uint64_t length_in_blocks) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct stat st {};
        ::fstat(fd, &st);
        block = static_cast<std::uint64_t>(st.st_blksize);
        const std::string bytes(block, '\x55');
        for (const auto b : blocks)
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(b * block)),
                      static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length_in_blocks * block)), 0);
    }
    ~SparseFile() { ::close(fd); }
    std::uint64_t length() const {
        struct stat st {};
        ::fstat(fd, &st);
        return static_cast<std::uint64_t>(st.st_size);
    }
};

// The written data ends where a long hole that runs to the end of the file starts; any
// other hole (a sparse copy's runs of zeros, however long) counts as written.
TEST(WrittenEnd, EndsWhereALongHoleToTheEndStarts) {
    test::TempDir dir;
    {
        SparseFile probe(dir / "probe", {0}, 16);
        if (::lseek(probe.fd, 0, SEEK_HOLE) >= static_cast<off_t>(probe.length()))
            GTEST_SKIP() << "this file system reports no holes";
    }
    struct Case {
        const char* name;
        std::vector<std::uint64_t> blocks;
        std::uint64_t length;  // in blocks
        std::int64_t end;      // in blocks; -1: the length
    };
    const std::uint64_t far = (10ull << 30) / 4096;  // about 10 GB of 4 KiB blocks
    std::vector<std::uint64_t> every_other;
    for (std::uint64_t b = 0; b < 5000; b += 2)
        every_other.push_back(b);
    const std::vector<Case> cases = {
        {"a hole to the end", {0, 1}, far, 2},
        {"a short hole, then a hole to the end", {0, 1, 4}, far, 5},
        {"a long hole inside", {0, 1, 2000}, 2001, -1},
        {"a long hole inside, then one to the end", {0, 1, 2000}, far, 2001},
        {"a short hole at the end", {0, 1}, 6, -1},
        {"written throughout", {0, 1, 2, 3}, 4, -1},
        {"many short holes, then one to the end", every_other, far, 4999},
        {"nothing written", {}, far, 0},
    };
    for (const auto& c : cases) {
        SparseFile f(dir / "f", c.blocks, c.length);
        const std::uint64_t length = f.length();
        const std::uint64_t expected =
            c.end == -1 ? length : static_cast<std::uint64_t>(c.end) * f.block;
        EXPECT_EQ(written_end(f.fd, length), expected) << c.name;
    }
    SparseFile f(dir / "f", {0, 3}, far);
    EXPECT_EQ(next_written(f.fd, 10, f.length()), 10u);
    EXPECT_EQ(next_written(f.fd, f.block + 5, f.length()), 3 * f.block);
    EXPECT_EQ(next_written(f.fd, 5 * f.block, f.length()), f.length());
}

}  // namespace
}  // namespace vesk::meta
