/*
 * Runs GioTrash against real files through render::trash_in_background. One test uses a temporary
 * home and checks both the emptied folder and the Trash's own folders; the other uses a tmpfs
 * volume and expects a refusal that leaves the file in place.
 */
#include "platform/desktop/gio_trash.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "test_support/temp_dir.hpp"

namespace vesk::platform::desktop {
namespace {

namespace fs = std::filesystem;

// GLib reads the data folder once per process; every test here is its own process.
TEST(GioTrashTest, MovesFilesToTheTrashOfATemporaryHome) {
    test::ScopedHome home;
    const fs::path dir = home.home() / "Music/Renders";
    fs::create_directories(dir);
    std::ofstream(dir / "a.wav") << "a";
    std::ofstream(dir / "b.mid") << "b";
    GioTrash trash;
    ASSERT_TRUE(render::trash_in_background(trash, {dir / "a.wav", dir / "b.mid"}));
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
    EXPECT_FALSE(fs::exists(dir / "b.mid"));
    EXPECT_TRUE(fs::exists(home.data_home() / "Trash/files/a.wav"));
    EXPECT_TRUE(fs::exists(home.data_home() / "Trash/info/b.mid.trashinfo"));

    // One missing file: the others still go, and the first failure is told.
    std::ofstream(dir / "c.wav") << "c";
    // The missing file comes first, so c.wav reaches the Trash only if the loop goes on after a
    // failure.
    const auto partly = render::trash_in_background(trash, {dir / "gone.wav", dir / "c.wav"});
    ASSERT_FALSE(partly);
    EXPECT_FALSE(partly.error().message.empty());
    EXPECT_FALSE(fs::exists(dir / "c.wav"));
    EXPECT_TRUE(fs::exists(home.data_home() / "Trash/files/c.wav"));

    EXPECT_TRUE(render::trash_in_background(trash, {}));
}

TEST(GioTrashTest, AVolumeWithoutTrashKeepsItsFiles) {
    test::ScopedHome home;
    struct statfs fs_info {};
    if (::statfs("/dev/shm", &fs_info) != 0 || fs_info.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    // The process id keeps test runs going on at the same time from sharing a file.
    const fs::path file = fs::path("/dev/shm") / ("vesk-trash-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    GioTrash trash;
    const auto refused = render::trash_in_background(trash, {file});
    // The result is noted and the file removed before any check, because a failed ASSERT returns
    // at once and would leave the file in /dev/shm.
    const bool kept = fs::exists(file);
    fs::remove(file);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message.empty());
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace vesk::platform::desktop
