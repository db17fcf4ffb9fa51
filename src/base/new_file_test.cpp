/*
 * Exercises the new-file writers and the sweep of leftover temporary files in a real temporary
 * directory. The early tests check contents, error texts and the exact directory listing, so a
 * temporary file left behind shows up. The later ones run writers beside a sweep or beside each
 * other, with atomics to line the threads up, and check that no write is lost or mixed with
 * another.
 */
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
    // directory_iterator gives entries in no specified order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NewFileTest, WritesOnceAndNeverReplaces) {
    test::TempDir dir;
    ASSERT_TRUE(write_new_file(dir / "a.mid", text("one")));
    // The existing target is found before a temporary file is made, so the second fill never runs.
    const auto again = write_new_file(dir / "a.mid", text("two"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists");
    EXPECT_EQ(read_file(dir / "a.mid"), "one");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.mid"});
}

TEST(NewFileTest, AFailedWriteLeavesNoFileAtAll) {
    test::TempDir dir;
    const FillFile broken = [](std::FILE* out) -> Result<> {
        // Output comes before the error, so the cleanup has to drop a file with data in it, not
        // just an empty one.
        std::fputs("half", out);
        return fail("disk full");
    };
    const auto direct = write_new_file(dir / "a.wav", broken);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "disk full");
    const auto in_dir = write_new_file_in(dir / "sub", "b.wav", broken);
    ASSERT_FALSE(in_dir);
    EXPECT_EQ(in_dir.error().message, "disk full");
    // The folder "sub" stays: it is created before anything is filled, and a failure removes only
    // the temporary file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST(NewFileTest, AStaleTemporaryFileDoesNotBlockAFixedTarget) {
    test::TempDir dir;
    dir.write("a.wav.part", "left by a crash");
    // The leftover a.wav.part makes the exclusive create fail with EEXIST, so the writer goes on
    // to a.wav.2.part.
    ASSERT_TRUE(write_new_file(dir / "a.wav", text("new")));
    EXPECT_EQ(read_file(dir / "a.wav"), "new");
    EXPECT_EQ(read_file(dir / "a.wav.part"), "left by a crash");
}

// The temporary files a killed writer left are swept; the one a writer is filling now,
// and everything that is not a temporary file of the given kind, stay.
TEST(NewFileTest, SweepRemovesOnlyTemporaryFilesNoWriterHolds) {
    test::TempDir dir;
    dir.write("killed.wav.part", "half a render");
    // The sweep strips ".part" and then a numeric piece, so this name is judged as "killed.wav".
    dir.write("killed.wav.2.part", "another");
    dir.write("kept.wav", "a render");
    dir.write("notes.part.txt", "not temporary");
    dir.write("download.zip.part", "another program's");
    // Without ".part" this is ".wav", no longer than the extension itself, and the sweep requires
    // a longer name.
    dir.write(".wav.part", "no name before the extension");
    fs::create_directory(dir / "folder.part");
    // The name fits the sweep, but O_NOFOLLOW makes opening a symlink fail, so the link is passed
    // over.
    fs::create_symlink(dir / "kept.wav", dir / "link.wav.part");

    std::atomic<bool> filling{false}, swept{false};
    std::thread writer([&] {
        const auto written = write_new_file(dir / "live.wav", [&](std::FILE* out) -> Result<> {
            std::fputs("first half ", out);
            std::fflush(out);
            filling = true;
            // Keeps the writer inside its fill, with live.wav.part locked, until the sweep is
            // over. The flag must therefore be set before the join, or both threads would wait
            // forever.
            while (!swept) {
            }
            std::fputs("second half", out);
            return {};
        });
        EXPECT_TRUE(written) << written.error().message;
    });
    while (!filling) {
    }
    auto removed = remove_stale_part_files(dir.path(), {".wav"});
    swept = true;
    writer.join();

    std::sort(removed.begin(), removed.end());
    // "killed.wav.2.part" sorts first because '2' comes before 'p'.
    EXPECT_EQ(removed, (std::vector<fs::path>{dir / "killed.wav.2.part", dir / "killed.wav.part"}));
    EXPECT_EQ(read_file(dir / "live.wav"), "first half second half");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".wav.part", "download.zip.part", "folder.part", "kept.wav",
                                        "link.wav.part", "live.wav", "notes.part.txt"}));
    EXPECT_TRUE(remove_stale_part_files(dir / "missing", {".wav"}).empty());
}

// Sweeps running all the time beside writers never take a file from one of them, at
// any point of its life: created, filled or being moved into place.
TEST(NewFileTest, SweepsBesideWritersNeverBreakAWrite) {
    test::TempDir dir;
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done)
            (void)remove_stale_part_files(dir.path(), {".wav"});
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // Each thread has its own base name, so it competes with the sweeper and not with the
        // other writers.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                const auto written =
                    write_new_file_in(dir.path(), "w" + std::to_string(w) + ".wav", text("x"));
                // A failed ASSERT_TRUE returns from this lambda only: that writer stops, and the
                // count at the end falls short too.
                ASSERT_TRUE(written) << written.error().message;
            }
        });
    }
    for (auto& t : writers)
        t.join();
    // Set only after the writers have ended, so that sweeping goes on through all of their work.
    done = true;
    sweeper.join();
    // 4 writers times 200 files; a temporary file left behind would raise the count.
    EXPECT_EQ(names_in(dir.path()).size(), 800u);
}

// Eight writers start together for one name; each must end in a file of its own
// with its own content.
TEST(NewFileTest, ParallelWritersNeverShareAName) {
    test::TempDir dir;
    constexpr int kWriters = 8;
    // Each thread writes only the slot of its own index, so no lock is needed, and the joins come
    // before the reads.
    std::vector<Result<fs::path>> paths(kWriters);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // Spins until all eight threads run, so that they ask for the same name at nearly the
            // same moment.
            while (ready.load() < kWriters) {
            }
            paths[i] = write_new_file_in(dir.path(), "Loop.wav", [i](std::FILE* out) -> Result<> {
                // Thread i writes 16 blocks of 4096 copies of its own letter, so bytes from
                // another writer would show in the comparison.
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
    // A name that is passed over while its ".part" file is held gets filled by the holder, so the
    // names run from "Loop.wav" to "Loop 8.wav" without a gap.
    std::vector<std::string> expected{"Loop.wav"};
    for (int n = 2; n <= kWriters; ++n)
        expected.push_back("Loop " + std::to_string(n) + ".wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

}  // namespace
}  // namespace vesk::base
