/*
 * Checks the way from a change on disk to the source's rows, using real folders and mounts.
 * SourceLibrary supplies the source folder, the shared state and the receiving end of the scan
 * channel. Handling a Source message lists the files and sets up the watch, so it comes before the
 * changes a test wants noticed. After that a test either pumps until the expected state is reached
 * or takes the message off the channel itself.
 */
#include "indexer/folder_watcher.hpp"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "indexer/source_online.hpp"
#include "test_support/source_online_fixture.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SourceLibrary;

std::set<std::string> row_names(SourceLibrary& lib) {
    std::set<std::string> names;
    for (const auto& [rel, id] : lib.rows())
        names.insert(rel);
    return names;
}

// Real file-system events carried through the watcher, the scan channel and the
// handler into the rows.
TEST(FolderWatcher, ChangesOnDiskReachTheRows) {
    SourceLibrary lib;
    lib.file("Kick.wav");
    lib.file("Old/Snare.wav");
    // These lie beyond the source folder and get no rows until a later step moves Pack in.
    lib.tmp.write("Outside/Pack/Loop.wav", "x");
    lib.tmp.write("Outside/Pack/Deep/Hat.wav", "x");
    lib.handle(scan::Source{lib.id});
    ASSERT_TRUE(lib.watched());
    ASSERT_EQ(row_names(lib), (std::set<std::string>{"Kick.wav", "Old/Snare.wav"}));

    // The steps build on each other: rows is the whole set expected after a step, not just its
    // change. Kick.wav, once deleted, is absent from the sets that follow.
    struct Step {
        const char* name;
        std::function<void()> change;
        std::set<std::string> rows;
    };
    const std::vector<Step> steps = {
        {"create", [&] { lib.file("New.wav"); }, {"Kick.wav", "Old/Snare.wav", "New.wav"}},
        {"modify keeps the row",
         [&] { lib.file("New.wav", "longer data"); },
         {"Kick.wav", "Old/Snare.wav", "New.wav"}},
        {"delete", [&] { fs::remove(lib.root / "Kick.wav"); }, {"Old/Snare.wav", "New.wav"}},
        {"folder moved in",
         [&] { fs::rename(lib.tmp / "Outside/Pack", lib.root / "Pack"); },
         {"Old/Snare.wav", "New.wav", "Pack/Loop.wav", "Pack/Deep/Hat.wav"}},
        {"file inside the moved-in folder",
         [&] { lib.file("Pack/Deep/Ride.wav"); },
         {"Old/Snare.wav", "New.wav", "Pack/Loop.wav", "Pack/Deep/Hat.wav", "Pack/Deep/Ride.wav"}},
        {"folder moved out",
         [&] { fs::rename(lib.root / "Old", lib.tmp / "Outside/Old"); },
         {"New.wav", "Pack/Loop.wav", "Pack/Deep/Hat.wav", "Pack/Deep/Ride.wav"}},
        {"new sub-folder with files",
         [&] {
             // Both files may exist before anything watches Made, so they must be found even if no
             // event names them.
             lib.file("Made/One.wav");
             lib.file("Made/Two.wav");
         },
         {"New.wav", "Pack/Loop.wav", "Pack/Deep/Hat.wav", "Pack/Deep/Ride.wav", "Made/One.wav",
          "Made/Two.wav"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Kept so that the modify step can tell an updated row from one removed and added again
        // under the same name.
        const auto id_before = lib.rows();
        step.change();
        EXPECT_TRUE(lib.pump_until([&] { return row_names(lib) == step.rows; }));
        if (std::string(step.name) == "modify keeps the row") {
            EXPECT_EQ(lib.rows().at("New.wav"), id_before.at("New.wav"));
        }
    }
}

// Ten files written within one period reach the scan thread as one message.
TEST(FolderWatcher, TenFilesOneMessage) {
    SourceLibrary lib;
    lib.handle(scan::Source{lib.id});
    ASSERT_TRUE(lib.watched());
    const auto before = lib.shared.pending_scans->load();
    for (int i = 0; i < 10; ++i)
        lib.file("Kit/Hit " + std::to_string(i) + ".wav");
    // Taken off the channel but not handled yet, so the pending count below still includes it.
    auto msg = lib.scan_rx.recv_timeout(5s);
    ASSERT_TRUE(msg);
    ASSERT_TRUE(std::holds_alternative<scan::Paths>(*msg));
    EXPECT_EQ(lib.shared.pending_scans->load(), before + 1);
    // Gives a second message, if the batch was split, time to arrive.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(lib.scan_rx.try_recv());
    lib.handle(*msg);
    EXPECT_EQ(lib.rows().size(), 10u);
}

// A drive mounted on the source's folder is unmounted while watched: the source goes
// offline and keeps every row. Needs the right to mount.
TEST(FolderWatcher, UnmountedDriveGoesOfflineWithItsRows) {
    SourceLibrary lib;
    if (::mount("vesk-test", lib.root.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here";
    // Detaches the mount however the test ends, and before lib is destroyed, since guard is
    // declared later. Once the test has unmounted the folder itself, this call fails and its
    // result is ignored.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } guard{lib.root};
    lib.file("Kick.wav");
    lib.file("Drums/Snare.wav");
    lib.handle(scan::Source{lib.id});
    ASSERT_TRUE(lib.watched());
    const auto before = lib.rows();
    ASSERT_EQ(before.size(), 2u);

    // MNT_DETACH removes the mount from the tree at once, even while it is in use. The folder
    // underneath remains and is empty; taking that for a source whose files were all deleted would
    // lose the rows.
    ASSERT_EQ(::umount2(lib.root.c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(lib.pump_until([&] { return !lib.online(); }));
    EXPECT_FALSE(lib.watched());
    EXPECT_EQ(lib.rows(), before);
    // A further check while the source is offline must not ask for a scan.
    check_sources_online(lib.shared);
    EXPECT_FALSE(lib.scan_rx.try_recv());
}

}  // namespace
}  // namespace vesk::indexer
