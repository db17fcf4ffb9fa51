#include "base/new_file.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

FillFile text(std::string content) {
    return [content = std::move(content)](std::FILE* out) -> Result<> {
        std::fwrite(content.data(), 1, content.size(), out);
        return {};
    };
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NewFileTest, WritesOnceAndNeverReplaces) {
    test::TempDir dir;
    ASSERT_TRUE(write_new_file(dir / "a.mid", text("one")));
    const auto again = write_new_file(dir / "a.mid", text("two"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists");
    EXPECT_EQ(read_file(dir / "a.mid"), "one");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.mid"});
}

TEST(NewFileTest, AFailedWriteLeavesNoFileAtAll) {
    test::TempDir dir;
    const FillFile broken = [](std::FILE* out) -> Result<> {
        std::fputs("half", out);
        return fail("disk full");
    };
    const auto direct = write_new_file(dir / "a.wav", broken);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "disk full");
    const auto in_dir = write_new_file_in(dir / "sub", "b.wav", broken);
    ASSERT_FALSE(in_dir);
    EXPECT_EQ(in_dir.error().message, "disk full");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST(NewFileTest, AStaleTemporaryFileDoesNotBlockAFixedTarget) {
    test::TempDir dir;
    dir.write("a.wav.part", "left by a crash");
    ASSERT_TRUE(write_new_file(dir / "a.wav", text("new")));
    EXPECT_EQ(read_file(dir / "a.wav"), "new");
    EXPECT_EQ(read_file(dir / "a.wav.part"), "left by a crash");
}

// Eight writers start together for one name; each must end in a file of its own
// with its own content.
TEST(NewFileTest, ParallelWritersNeverShareAName) {
    test::TempDir dir;
    constexpr int kWriters = 8;
    std::vector<Result<fs::path>> paths(kWriters);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kWriters) {
            }
            paths[i] = write_new_file_in(dir.path(), "Loop.wav", [i](std::FILE* out) -> Result<> {
                const std::string body(4096, char('a' + i));
                for (int k = 0; k < 16; ++k)
                    std::fwrite(body.data(), 1, body.size(), out);
                return {};
            });
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<fs::path> distinct;
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_TRUE(paths[i]) << paths[i].error().message;
        distinct.insert(*paths[i]);
        EXPECT_EQ(read_file(*paths[i]), std::string(16 * 4096, char('a' + i)));
    }
    EXPECT_EQ(distinct.size(), std::size_t{kWriters});
    std::vector<std::string> expected{"Loop.wav"};
    for (int n = 2; n <= kWriters; ++n)
        expected.push_back("Loop " + std::to_string(n) + ".wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

}  // namespace
}  // namespace vesk::base
