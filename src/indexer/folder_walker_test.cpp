/*
 * Runs the walker over small real trees and checks what it visits, what it counts and how many
 * handles it holds. The trees contain links that loop, deep nesting, folders that are skipped or
 * refuse to open, and links into kernel file systems. Results are gathered in the visit callback
 * under paths relative to the start, so the start itself appears as an empty name.
 */
#include "indexer/folder_walker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "indexer/relative_path.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

std::set<std::string> walk_all(const fs::path& root, const WalkOptions& base,
                               WalkReport* report = nullptr) {
    std::set<std::string> seen;
    // A copy, so the caller's options stay as they are; a visit set there is replaced by the
    // collecting one.
    WalkOptions options = base;
    options.visit = [&](const WalkEntry& e) {
        seen.insert(*relative_path(root, e.path));
    };
    const WalkReport r = walk_folder(root, options);
    if (report)
        *report = r;
    return seen;
}

// The count includes the descriptor the iteration itself uses. It is there in every call, so it
// cancels out when two counts are subtracted.
std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(FolderWalker, FollowsLinksButEndsLoops) {
    test::TempDir tmp;
    const fs::path root = tmp / "src";
    tmp.write("src/a/one.wav", "x");
    tmp.write("other/two.wav", "x");
    fs::create_directory_symlink(root, root / "a" / "back");        // loop to the root
    fs::create_directory_symlink(root / "a", root / "a" / "self");  // loop to itself
    fs::create_directory_symlink(tmp / "other", root / "linked");   // a plain link: entered
    fs::create_symlink(tmp / "missing.wav", root / "dangling.wav");

    WalkReport report;
    std::map<std::string, EntryKind> kinds;
    WalkOptions options;
    options.visit = [&](const WalkEntry& e) {
        kinds[*relative_path(root, e.path)] = e.info.kind;
    };
    report = walk_folder(root, options);

    // The links back and self each lead to a folder already being walked. The folder other is not
    // on that path, so linked is entered although it lies outside the root.
    EXPECT_EQ(report.loops, 2u);
    EXPECT_TRUE(report.unlisted.empty());
    EXPECT_EQ(kinds.count("a/one.wav"), 1u);
    EXPECT_EQ(kinds.at("linked/two.wav"), EntryKind::Regular);
    EXPECT_EQ(kinds.at("linked"), EntryKind::Directory);
    EXPECT_EQ(kinds.at("dangling.wav"), EntryKind::Other);
    // Loops are cut before visit, so the links themselves are not reported either.
    EXPECT_EQ(kinds.count("a/back"), 0u);
    EXPECT_EQ(kinds.count("a/self"), 0u);
}

TEST(FolderWalker, DeepTreesKeepFewHandlesOpen) {
    test::TempDir tmp;
    const fs::path root = tmp / "deep";
    fs::path dir = root;
    // 25 nested folders with 3 files each give the 75 files expected below, and the depth is well
    // beyond both limits.
    for (int depth = 0; depth < 25; ++depth) {
        dir /= "d" + std::to_string(depth);
        for (int k = 0; k < 3; ++k)
            tmp.write(*relative_path(tmp.path(), dir / ("f" + std::to_string(k) + ".wav")), "x");
    }
    // With a limit of 1 each step down has to close the parent's listing, so the rest of its names
    // must come from memory and be opened by full path.
    for (const std::size_t limit : {std::size_t{10}, std::size_t{1}}) {
        const std::size_t before = open_fds();
        std::size_t most = 0;
        std::size_t files = 0;
        WalkOptions options;
        options.max_open_dirs = limit;
        options.visit = [&](const WalkEntry& e) {
            // Measured during the walk, because all listings are closed again by the time
            // walk_folder returns.
            most = std::max(most, open_fds() - before);
            files += e.info.kind == EntryKind::Regular;
        };
        const WalkReport report = walk_folder(root, options);
        EXPECT_EQ(files, 75u) << limit;
        EXPECT_LE(most, limit) << limit;
        EXPECT_TRUE(report.unlisted.empty());
        EXPECT_EQ(open_fds(), before);
    }
}

TEST(FolderWalker, SkippedFoldersAreNotEnteredAndFailedListingsAreNamed) {
    test::TempDir tmp;
    const fs::path root = tmp / "src";
    tmp.write("src/keep/a.wav", "x");
    tmp.write("src/skip/b.wav", "x");
    tmp.write("src/locked/c.wav", "x");
    tmp.write("src/locked/inner/d.wav", "x");

    WalkOptions options;
    options.skip = [](const WalkEntry& e) {
        return e.path.filename() == "skip";
    };
    // Root may open any folder, so an unreadable one is made by refusing the open.
    options.open_dir = [](int at, const char* name) {
        // Comparing the bare name works because this shallow tree stays under the handle limit, so
        // the parent is open and names are passed relative to it.
        if (std::strcmp(name, "locked") == 0) {
            errno = EACCES;
            return -1;
        }
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    WalkReport report;
    const auto seen = walk_all(root, options, &report);
    // A folder that cannot be listed is still visited, since its type is read before it is opened.
    // A skipped one does not appear at all.
    EXPECT_EQ(seen, (std::set<std::string>{"", "keep", "keep/a.wav", "locked"}));
    ASSERT_EQ(report.unlisted.size(), 1u);
    EXPECT_EQ(report.unlisted.front(), root / "locked");

    // A start that cannot be read is itself unlisted.
    const WalkReport gone = walk_folder(tmp / "nowhere", {});
    ASSERT_EQ(gone.unlisted.size(), 1u);
}

TEST(FolderWalker, NeverEntersKernelFileSystems) {
    test::TempDir tmp;
    const fs::path root = tmp / "src";
    tmp.write("src/a.wav", "x");
    for (const char* special : {"/proc", "/sys", "/dev", "/dev/pts"})
        if (fs::is_directory(special)) {
            // Slashes become underscores, so /dev/pts gives to_dev_pts and each link sits directly
            // below the root.
            std::string name = std::string("to") + special;
            std::replace(name.begin(), name.end(), '/', '_');
            fs::create_directory_symlink(special, root / name);
        }
    WalkReport report;
    const auto seen = walk_all(root, {}, &report);
    // The links may be visited, but a slash in a relative path would mean that something below one
    // of them was reached.
    for (const auto& rel : seen)
        EXPECT_EQ(std::count(rel.begin(), rel.end(), '/'), 0) << rel;
    EXPECT_GE(report.pseudo_skipped, 2u);
}

}  // namespace
}  // namespace vesk::indexer
