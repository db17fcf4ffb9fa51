/*
 * Checks listing, pruning and usage on real files whose sizes and ages are set by hand. A helper
 * makes each file with a chosen length and modification time, and two others reduce paths and
 * folders to plain names for comparing. Ages close to a limit keep a margin of seconds, because
 * the code under test reads the clock later than the helper does.
 */
#include "render/render_files.hpp"

#include <algorithm>
#include <ctime>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A sparse file of `size` bytes modified `age` seconds ago (negative: in the future).
fs::path aged_file(const test::TempDir& dir, const std::string& name, std::uint64_t size,
                   std::int64_t age) {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // Extending an empty file sets its size without writing data, so files of hundreds of
    // megabytes are made quickly.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The age is subtracted from now, so -3600 puts the time an hour ahead.
    const struct timespec t = {now.tv_sec - age, now.tv_nsec};
    const struct timespec times[2] = {t, t};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.filename().string());
    return out;
}

std::vector<std::string> left_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

constexpr std::uint64_t kMB = 1'000'000;

TEST(RenderFilesTest, OnlyRegularWavAndMidFilesCount) {
    test::TempDir dir;
    aged_file(dir, "a.WAV", 10, 0);
    aged_file(dir, "b.mid", 20, 0);
    aged_file(dir, "c.txt", 30, 0);
    aged_file(dir, "d.wav.part", 40, 0);
    // A folder and a link with a matching extension show that the kind of entry counts as well as
    // its name.
    fs::create_directory(dir / "sub.wav");
    fs::create_symlink(dir / "a.WAV", dir / "link.wav");
    auto listed = list_render_files(dir.path(), std::nullopt);
    std::vector<fs::path> paths;
    for (const auto& f : listed)
        paths.push_back(f.path);
    auto got = names(paths);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.WAV", "b.mid"}));
    // The missing scratch folder must count as empty and not as an error.
    const auto usage = renders_folder_usage(dir.path(), dir / "missing");
    EXPECT_EQ(usage.all.files, 2u);
    EXPECT_EQ(usage.all.bytes, 30u);
    EXPECT_EQ(usage.scratch.files, 0u);
    // With no budget, a file of any size above 0 goes, even if its age came out as 0.
    EXPECT_EQ(renders_to_prune(dir.path(), seconds(0), 0, std::nullopt).size(), 2u);
    EXPECT_EQ(left_in(dir.path()),
              (std::vector<std::string>{"c.txt", "d.wav.part", "link.wav", "sub.wav"}));
}

TEST(RenderFilesTest, PrunesNewestFirstWithinTheBudget) {
    test::TempDir dir;
    aged_file(dir, "new.wav", 300 * kMB, 10);
    aged_file(dir, "mid.wav", 250 * kMB, 20);
    aged_file(dir, "old.wav", 100 * kMB, 30);
    const auto deleted =
        renders_to_prune(dir.path(), seconds(kWeekSeconds), kScratchBudgetBytes, std::nullopt);
    // Only the middle file goes: 300 + 250 MB is over the budget, while 300 + 100 MB is within it,
    // although the last file is the oldest.
    EXPECT_EQ(names(deleted), std::vector<std::string>{"mid.wav"});
    EXPECT_EQ(left_in(dir.path()), (std::vector<std::string>{"new.wav", "old.wav"}));
}

TEST(RenderFilesTest, AgeLimitAndSparedFile) {
    test::TempDir dir;
    // The total opens at 500,000,000. future.wav adds 1 byte, big.wav would make 530,000,001 and
    // is deleted, small.wav brings it to 510,000,001 and week.wav adds 1 more. stale.mid would fit
    // the budget but is past the age limit.
    const auto spared = aged_file(dir, "spared.wav", 500 * kMB, 0);
    aged_file(dir, "small.wav", 10 * kMB, 100);
    aged_file(dir, "big.wav", 30 * kMB, 50);           // would pass the budget with the spared file
    aged_file(dir, "stale.mid", 1, kWeekSeconds + 5);  // too old, however small
    aged_file(dir, "future.wav", 1, -3600);            // never too old
    aged_file(dir, "week.wav", 1, kWeekSeconds - 60);
    const auto deleted =
        renders_to_prune(dir.path(), seconds(kWeekSeconds), kScratchBudgetBytes, spared);
    // Deleted paths come newest first, so big.wav at 50 seconds stands before stale.mid.
    EXPECT_EQ(names(deleted), (std::vector<std::string>{"big.wav", "stale.mid"}));
    EXPECT_EQ(left_in(dir.path()),
              (std::vector<std::string>{"future.wav", "small.wav", "spared.wav", "week.wav"}));

    // Age 0 and budget 0 leave only an empty file from the future.
    aged_file(dir, "empty-future.wav", 0, -60);
    renders_to_prune(dir.path(), seconds(0), 0, std::nullopt);
    EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"empty-future.wav"});
}

TEST(RenderFilesTest, UsageBucketsByAge) {
    test::TempDir dir;
    // Sizes are distinct powers of two, so each byte sum shows exactly which files were counted:
    // 12 can only be 4 + 8, and 48 only 16 + 32.
    aged_file(dir, "Renders/fresh.wav", 1, 10);
    aged_file(dir, "Renders/week.wav", 2, kWeekSeconds - 2);  // not older than a week
    aged_file(dir, "Renders/past-week.wav", 4, kWeekSeconds + 2);
    aged_file(dir, "Renders/past-month.mid", 8, kMonthSeconds + 2);
    aged_file(dir, "scratch/a.wav", 16, 0);
    aged_file(dir, "scratch/b.wav", 32, kMonthSeconds * 2);
    const auto u = renders_folder_usage(dir / "Renders", dir / "scratch");
    EXPECT_EQ(u.path, (dir / "Renders").string());
    EXPECT_EQ(u.all.files, 4u);
    EXPECT_EQ(u.all.bytes, 15u);
    EXPECT_EQ(u.older_than_week.files, 2u);
    EXPECT_EQ(u.older_than_week.bytes, 12u);
    EXPECT_EQ(u.older_than_month.files, 1u);
    EXPECT_EQ(u.older_than_month.bytes, 8u);
    EXPECT_EQ(u.scratch.files, 2u);
    EXPECT_EQ(u.scratch.bytes, 48u);

    // 30 days are 2,592,000 seconds, the same limit as kMonthSeconds, so this list matches the
    // month bucket; 7 days match the week bucket in the same way.
    const auto month = list_render_files(dir / "Renders", 30);
    ASSERT_EQ(month.size(), 1u);
    EXPECT_EQ(month[0].path.filename(), "past-month.mid");
    EXPECT_EQ(list_render_files(dir / "Renders", 7).size(), 2u);
}

}  // namespace
}  // namespace vesk::render
