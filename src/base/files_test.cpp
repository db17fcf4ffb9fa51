#include "base/files.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(UniquePathTest, NumbersTakenNamesBeforeTheExtension) {
    test::TempDir dir;
    EXPECT_EQ(unique_path(dir.path(), "kick.wav"), dir / "kick.wav");
    dir.write("kick.wav", "a");
    EXPECT_EQ(unique_path(dir.path(), "kick.wav"), dir / "kick 2.wav");
    dir.write("kick 2.wav", "b");
    EXPECT_EQ(unique_path(dir.path(), "kick.wav"), dir / "kick 3.wav");
    dir.write("Take", "c");
    EXPECT_EQ(unique_path(dir.path(), "Take"), dir / "Take 2");
    dir.write("a.b.c", "c");
    EXPECT_EQ(unique_path(dir.path(), "a.b.c"), dir / "a.b 2.c");
}

TEST(MoveNoReplaceTest, MovesAndNeverReplaces) {
    test::TempDir dir;
    const auto a = dir.write("a.wav", "first");
    const auto b = dir.write("b.wav", "second");
    auto refused = move_no_replace(a, b);
    EXPECT_FALSE(refused);
    EXPECT_EQ(read_file(b), "second");
    EXPECT_EQ(read_file(a), "first");

    ASSERT_TRUE(move_no_replace(a, dir / "c.wav"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(dir / "c.wav"), "first");
    EXPECT_FALSE(move_no_replace(dir / "missing.wav", dir / "d.wav"));
}

TEST(MoveNoReplaceTest, ExactlyOneOfRacingMovesWins) {
    test::TempDir dir;
    constexpr int kMovers = 8;
    std::vector<fs::path> sources;
    for (int i = 0; i < kMovers; ++i)
        sources.push_back(dir.write("src" + std::to_string(i), "payload " + std::to_string(i)));
    const fs::path target = dir / "target";
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMovers; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            if (move_no_replace(sources[i], target))
                ++wins;
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wins.load(), 1);
    int left = 0;
    for (const auto& s : sources)
        left += fs::exists(s) ? 1 : 0;
    EXPECT_EQ(left, kMovers - 1);
    EXPECT_EQ(read_file(target).rfind("payload ", 0), 0u);
}

TEST(MoveNoReplaceTest, CrossesFileSystemsByCopy) {
    // /dev/shm is tmpfs, a different file system from the test folder when that is on disk.
    const fs::path shm = "/dev/shm";
    if (!fs::exists(shm))
        GTEST_SKIP() << "no /dev/shm";
    test::TempDir dir;
    const fs::path from = shm / ("vesk-move-" + std::to_string(::getpid()));
    { std::ofstream(from) << "across"; }
    const fs::path to = dir / "moved";
    ASSERT_TRUE(move_no_replace(from, to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(to), "across");

    { std::ofstream(from) << "again"; }
    EXPECT_FALSE(move_no_replace(from, to));
    EXPECT_EQ(read_file(to), "across");
    fs::remove(from);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "moved") << "left a partial copy";
}

}  // namespace
}  // namespace vesk::base
