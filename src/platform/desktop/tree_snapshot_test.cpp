/*
 * Builds small trees in a temporary folder and checks which paths a snapshot holds and which ones
 * a comparison reports. One test changes a tree between two snapshots, the other places links that
 * lead out of the tree and back to its root.
 */
#include "platform/desktop/tree_snapshot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.hpp"

namespace vesk::platform::desktop {
namespace {

namespace fs = std::filesystem;

TEST(TreeSnapshot, NamesWhatAppearedVanishedOrChanged) {
    test::TempDir tmp;
    const fs::path root = tmp / "Samples";
    tmp.write("Samples/Same.wav", "x");
    tmp.write("Samples/Grows.wav", "x");
    tmp.write("Samples/Touched.wav", "x");
    tmp.write("Samples/Gone/Old.wav", "x");
    const TreeSnapshot before = take_snapshot(root);
    EXPECT_EQ(before.size(), 5u);  // four files and one folder, the root left out

    tmp.write("Samples/Grows.wav", "xx");
    // Touched.wav keeps its size, so only the modification time, set to 1'000'000 seconds after
    // the epoch, can give it away.
    const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "Touched.wav").c_str(), times, 0), 0);
    fs::remove_all(root / "Gone");
    tmp.write("Samples/New/Fresh.wav", "x");

    // A folder that vanished or appeared is named along with the file in it; Same.wav is absent.
    EXPECT_EQ(snapshot_changes(before, take_snapshot(root)),
              (std::vector<fs::path>{root / "Gone", root / "Gone/Old.wav", root / "Grows.wav",
                                     root / "New", root / "New/Fresh.wav", root / "Touched.wav"}));
}

// Links are followed, but a folder already listed is not listed again, so a loop ends.
TEST(TreeSnapshot, FollowsLinksWithoutLooping) {
    test::TempDir tmp;
    const fs::path root = tmp / "Samples";
    tmp.write("Samples/Kit/Kick.wav", "x");
    tmp.write("Elsewhere/Snare.wav", "x");
    // Loop leads back to the root, which is marked as seen from the start, so Loop is an entry
    // with nothing below it.
    fs::create_directory_symlink(root, root / "Kit/Loop");
    fs::create_directory_symlink(tmp / "Elsewhere", root / "Linked");
    const TreeSnapshot snapshot = take_snapshot(root);
    EXPECT_TRUE(snapshot.contains((root / "Linked/Snare.wav").string()));
    EXPECT_TRUE(snapshot.contains((root / "Kit/Loop").string()));
    EXPECT_FALSE(snapshot.contains((root / "Kit/Loop/Kit").string()));
}

}  // namespace
}  // namespace vesk::platform::desktop
