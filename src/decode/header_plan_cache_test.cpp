#include "decode/header_plan_cache.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.hpp"

namespace vesk::decode {
namespace {

HeaderRepair plan_ending_at(std::uint64_t end) {
    HeaderRepair plan;
    plan.end = end;
    return plan;
}

TEST(HeaderPlanCache, KeepsTheMostRecentlyUsedPlans) {
    HeaderPlanCache cache(2);
    const FileKey a{1, 10, 100, 5, 5}, b{1, 11, 100, 5, 5}, c{1, 12, 100, 5, 5};
    cache.insert(a, plan_ending_at(1));
    cache.insert(b, plan_ending_at(2));
    ASSERT_TRUE(cache.find(a));  // a is now the most recent, b goes first
    cache.insert(c, plan_ending_at(3));
    EXPECT_FALSE(cache.find(b));
    EXPECT_EQ(cache.find(a), plan_ending_at(1));
    EXPECT_EQ(cache.find(c), plan_ending_at(3));
    cache.insert(a, plan_ending_at(4));
    EXPECT_EQ(cache.find(a), plan_ending_at(4));
    // Any part of the key that differs is another file or another state of it.
    for (FileKey other : {FileKey{2, 10, 100, 5, 5}, FileKey{1, 10, 101, 5, 5},
                          FileKey{1, 10, 100, 6, 5}, FileKey{1, 10, 100, 5, 6}})
        EXPECT_FALSE(cache.find(other));
}

// A file rewritten in place with the same size and its old modification time put back
// still has a new plan: its change time differs.
TEST(HeaderPlanCache, ARewrittenFileIsWalkedAgain) {
    test::TempDir dir;
    std::string wav = std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0", 20) + std::string(16, '\1')
                      + std::string("data\x04\0\0\0", 8) + std::string(4, '\2');
    const auto path = dir.write("a.wav", wav);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto file = FileHandle::open(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(header_repair_of(*file, wav.size()).patches.empty());

    wav[4] = '\x30';  // the RIFF size is now wrong
    const timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after {};
    // Change times tick coarsely: write until the tick has passed.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        dir.write("a.wav", wav);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec
             && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    auto again = FileHandle::open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(header_repair_of(*again, wav.size()).patches.size(), 1u);
}

}  // namespace
}  // namespace vesk::decode
