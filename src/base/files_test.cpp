/*
 * Tests the naming and moving functions on real files in temporary folders. The naming tests
 * compare exact results, including cuts worked out by hand for names over the limit. The move
 * tests look at both ends after each call: a refused move must leave source and target as they
 * were, and a successful one must leave the content under the new name alone. Races between
 * threads and moves between file systems are covered too.
 */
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

// Gives an empty string for a file that can't be opened, so comparing with expected content also
// shows that the file is there.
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
    // Just the last dot starts the extension, so the number goes between "a.b" and ".c".
    dir.write("a.b.c", "c");
    EXPECT_EQ(unique_path(dir.path(), "a.b.c"), dir / "a.b 2.c");
}

// Long names are cut at a character boundary to leave room for the number and the
// writers' temporary suffixes; the number and the extension stay.
TEST(UniquePathTest, LongNamesAreCutAtACharacterBoundary) {
    // 300 repeats make 600 and 900 bytes, far beyond the 231-byte limit, so the cut lands within
    // the repeated characters and " (Loop)" is lost.
    std::string two_byte, three_byte;
    for (int i = 0; i < 300; ++i) {
        two_byte += "\xC3\xA9";        // é
        three_byte += "\xE6\xBC\xA2";  // 漢
    }
    // With ".mid" the stem may have 231 - 4 = 227 bytes, which puts the cut between the two
    // blanks. The blank left at the end is dropped too, leaving the 226 letters.
    const std::string blank_at_cut = std::string(226, 'a') + "  " + std::string(10, 'b') + ".mid";
    struct Case {
        std::string name;
        unsigned n;
        std::string kept_stem;  // the start of the name that stays
        std::string tail;       // the number and extension after it
    };
    // The kept lengths follow from the room left. For three-byte characters, ".wav" leaves 227
    // bytes, cut back to 225 (75 characters); with " 12" as well it leaves 224, cut back to 222.
    // The last case has a 301-byte extension, over the 32 that are kept, so 231 - 2 = 229 bytes of
    // the whole name remain.
    const Case cases[] = {
        {"kick.wav", 1, "kick", ".wav"},
        {"kick.wav", 2, "kick", " 2.wav"},
        {two_byte + " (Loop).mid", 1, two_byte.substr(0, 226), ".mid"},
        {two_byte + " (Loop).mid", 2, two_byte.substr(0, 224), " 2.mid"},
        {three_byte + ".wav", 1, three_byte.substr(0, 225), ".wav"},
        {three_byte + ".wav", 12, three_byte.substr(0, 222), " 12.wav"},
        {blank_at_cut, 1, std::string(226, 'a'), ".mid"},
        // No extension worth keeping: the whole name is cut, the number stays.
        {"x." + std::string(300, 'y'), 3, "x." + std::string(227, 'y'), " 3"},
    };
    for (const Case& c : cases) {
        const std::string got = numbered_name(c.name, c.n);
        EXPECT_EQ(got, c.kept_stem + c.tail) << c.name.size() << " bytes, " << c.n;
        EXPECT_LE(got.size(), kNewFileNameMax);
    }
    // The path search must return the shortened name, not the one passed in.
    EXPECT_EQ(unique_path("/x", two_byte + ".wav"),
              fs::path("/x") / numbered_name(two_byte + ".wav", 1));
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
    // A missing source is reported as a failure, with no exception to catch.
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
            // Holding the threads here until all have been started makes their moves overlap as
            // much as possible.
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
    // Each loser must still have its source, since a refused move may not consume the file.
    EXPECT_EQ(left, kMovers - 1);
    // Any mover may win, so just the common prefix is checked; rfind with position 0 is a
    // starts-with test.
    EXPECT_EQ(read_file(target).rfind("payload ", 0), 0u);
}

TEST(MoveNoReplaceTest, CrossesFileSystemsByCopy) {
    // /dev/shm is tmpfs, a different file system from the test folder when that is on disk.
    const fs::path shm = "/dev/shm";
    if (!fs::exists(shm))
        GTEST_SKIP() << "no /dev/shm";
    test::TempDir dir;
    // The process id keeps test runs that share /dev/shm from using the same file.
    const fs::path from = shm / ("vesk-move-" + std::to_string(::getpid()));
    { std::ofstream(from) << "across"; }
    const fs::path to = dir / "moved";
    ASSERT_TRUE(move_no_replace(from, to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(to), "across");

    { std::ofstream(from) << "again"; }
    // Between different file systems the refusal comes late: the copy is already complete when its
    // final no-replace move finds `to` taken. That makes this the case where a temporary file
    // could be left behind.
    EXPECT_FALSE(move_no_replace(from, to));
    EXPECT_EQ(read_file(to), "across");
    fs::remove(from);
    // The temporary copy is made beside the target, so a leftover would show up in this folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "moved") << "left a partial copy";
}

}  // namespace
}  // namespace vesk::base
