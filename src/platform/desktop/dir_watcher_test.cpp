#include "platform/desktop/dir_watcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "test_support/temp_dir.hpp"

namespace vesk::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Collects what the watcher delivers; tests wait on it instead of sleeping.
struct Recorder {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::vector<fs::path>> batches;
    std::vector<SteadyClock::time_point> times;
    std::vector<std::string> errors;
    std::function<void()> on_batch;  // runs on the watcher's thread, unlocked

    WatchCallback callback() {
        return [this](WatchReport report) {
            {
                std::lock_guard lock(mu);
                if (report) {
                    batches.push_back(std::move(*report));
                    times.push_back(SteadyClock::now());
                } else {
                    errors.push_back(report.error().message);
                }
            }
            changed.notify_all();
            if (report && on_batch)
                on_batch();
        };
    }

    bool seen(const fs::path& path) {
        for (const auto& batch : batches)
            if (std::find(batch.begin(), batch.end(), path) != batch.end())
                return true;
        return false;
    }

    // Waits until every path has been delivered.
    bool wait_for(const std::vector<fs::path>& paths, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, limit, [&] {
            return std::all_of(paths.begin(), paths.end(), [&](const auto& p) { return seen(p); });
        });
    }

    bool wait_batches(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, limit, [&] { return batches.size() >= count; });
    }

    std::size_t count() {
        std::lock_guard lock(mu);
        return batches.size();
    }

    void clear() {
        std::lock_guard lock(mu);
        batches.clear();
        times.clear();
    }
};

struct Watched {
    test::TempDir tmp;
    fs::path root = tmp / "Samples";
    Recorder recorder;
    std::unique_ptr<DirWatcher> watcher;

    explicit Watched(WatchOptions options = {.debounce = 100ms}) {
        fs::create_directories(root);
        options_ = options;
    }

    void start() {
        auto made = DirWatcher::create(recorder.callback(), options_);
        ASSERT_TRUE(made) << made.error().message;
        watcher = std::move(*made);
        auto watching = watcher->watch(root);
        ASSERT_TRUE(watching) << watching.error().message;
    }

    fs::path write(const std::string& rel, const std::string& bytes = "data") {
        return tmp.write("Samples/" + rel, bytes);
    }

    WatchOptions options_;
};

void touch(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each change made after the watch starts is delivered with the paths it touched.
TEST(DirWatcher, ReportsEachKindOfChange) {
    struct Case {
        const char* name;
        std::function<void(Watched&)> before;  // the tree before watching
        std::function<std::vector<fs::path>(Watched&)> change;
    };
    const std::vector<Case> cases = {
        {"create",
         {},
         [](Watched& w) {
             return std::vector{w.write("Kick.wav")};
         }},
        {"modify", [](Watched& w) { w.write("Kick.wav"); },
         [](Watched& w) {
             return std::vector{w.write("Kick.wav", "longer data")};
         }},
        {"touch", [](Watched& w) { w.write("Kick.wav"); },
         [](Watched& w) {
             touch(w.root / "Kick.wav", 1'000'000);
             return std::vector{w.root / "Kick.wav"};
         }},
        {"delete", [](Watched& w) { w.write("Drums/Kick.wav"); },
         [](Watched& w) {
             fs::remove(w.root / "Drums/Kick.wav");
             return std::vector{w.root / "Drums/Kick.wav"};
         }},
        {"delete folder", [](Watched& w) { w.write("Drums/Deep/Kick.wav"); },
         [](Watched& w) {
             fs::remove_all(w.root / "Drums");
             return std::vector{w.root / "Drums"};
         }},
        {"move in", [](Watched& w) { w.tmp.write("Outside/Snare.wav", "x"); },
         [](Watched& w) {
             fs::rename(w.tmp / "Outside/Snare.wav", w.root / "Snare.wav");
             return std::vector{w.root / "Snare.wav"};
         }},
        {"move out", [](Watched& w) { w.write("Snare.wav"); },
         [](Watched& w) {
             fs::create_directories(w.tmp / "Outside");
             fs::rename(w.root / "Snare.wav", w.tmp / "Outside/Snare.wav");
             return std::vector{w.root / "Snare.wav"};
         }},
        {"rename inside", [](Watched& w) { w.write("Old.wav"); },
         [](Watched& w) {
             fs::rename(w.root / "Old.wav", w.root / "New.wav");
             return std::vector{w.root / "Old.wav", w.root / "New.wav"};
         }},
        {"deep folder moved in", [](Watched& w) { w.tmp.write("Pack/Loops/Loop.wav", "x"); },
         [](Watched& w) {
             fs::rename(w.tmp / "Pack", w.root / "Pack");
             return std::vector{w.root / "Pack"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        if (c.before)
            c.before(w);
        w.start();
        const auto expected = c.change(w);
        EXPECT_TRUE(w.recorder.wait_for(expected));
    }
}

// New folders are watched as they appear, also folders that arrive with a tree below
// them, so later changes inside them are reported.
TEST(DirWatcher, WatchesFoldersThatAppearLater) {
    Watched w;
    w.tmp.write("Pack/Loops/Old.wav", "x");
    w.start();
    fs::create_directories(w.root / "New/Deeper");
    fs::rename(w.tmp / "Pack", w.root / "Pack");
    ASSERT_TRUE(w.recorder.wait_for({w.root / "New", w.root / "Pack"}));
    // A short pause lets the new watches settle before the files come.
    std::this_thread::sleep_for(50ms);
    const auto a = w.write("New/Deeper/Hat.wav");
    const auto b = w.write("Pack/Loops/Loop.wav");
    EXPECT_TRUE(w.recorder.wait_for({a, b}));
}

// A folder moved out of the tree is no longer reported under its old name.
TEST(DirWatcher, ForgetsFoldersMovedAway) {
    Watched w;
    w.write("Drums/Kick.wav");
    w.start();
    fs::rename(w.root / "Drums", w.tmp / "Drums");
    ASSERT_TRUE(w.recorder.wait_for({w.root / "Drums"}));
    w.recorder.clear();
    w.tmp.write("Drums/Snare.wav", "x");
    const auto marker = w.write("Marker.wav");
    ASSERT_TRUE(w.recorder.wait_for({marker}));
    EXPECT_FALSE(w.recorder.seen(w.root / "Drums/Snare.wav"));
}

// The default period: ten files written within it arrive as one batch, no sooner than
// the period after the first change, and the next change opens a new period.
TEST(DirWatcher, DeliversOneBatchPerPeriod) {
    Watched w(WatchOptions{});
    w.start();
    const auto first = SteadyClock::now();
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(w.write("Loop " + std::to_string(i) + ".wav"));
    ASSERT_TRUE(w.recorder.wait_for(files, 5s));
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(w.recorder.mu);
        ASSERT_EQ(w.recorder.batches.size(), 1u);
        EXPECT_EQ(w.recorder.batches[0].size(), 10u);  // each path once, however many events
        EXPECT_GE(w.recorder.times[0] - first, 790ms);
    }
    const auto later = w.write("Later.wav");
    ASSERT_TRUE(w.recorder.wait_for({later}));
    std::lock_guard lock(w.recorder.mu);
    EXPECT_EQ(w.recorder.batches.size(), 2u);
    EXPECT_EQ(w.recorder.batches[1], std::vector{later});
}

// While the watcher's thread is busy the kernel's event queue overflows; the lost
// events come back as a report of the root, and folders made meanwhile are watched.
TEST(DirWatcher, OverflowReportsTheRootAndWatchesAgain) {
    Watched w;
    const auto a = w.write("A.wav");
    const auto b = w.write("B.wav");
    std::mutex gate;
    std::unique_lock hold(gate);
    bool first = true;
    w.recorder.on_batch = [&] {
        if (std::exchange(first, false)) {
            std::lock_guard wait(gate);  // blocks the watcher's thread until released
        }
    };
    w.start();
    const auto trigger = w.write("Trigger.wav");
    ASSERT_TRUE(w.recorder.wait_for({trigger}));
    // More events than the kernel keeps (16384 by default); alternating files so that
    // they are not merged.
    for (int i = 0; i < 20'000; ++i)
        touch(i % 2 == 0 ? a : b, 1'000'000 + i);
    fs::create_directories(w.root / "Made Meanwhile");
    hold.unlock();
    ASSERT_TRUE(w.recorder.wait_for({w.root}, 10s));
    std::this_thread::sleep_for(50ms);
    const auto inside = w.write("Made Meanwhile/Clap.wav");
    EXPECT_TRUE(w.recorder.wait_for({inside}));
}

// The root moved away is reported as the root, changes in its new place are not
// reported under the old names, and when it comes back it is watched again.
TEST(DirWatcher, FollowsTheRootMovedAwayAndBack) {
    Watched w;
    w.write("Sub/Kick.wav");
    w.start();
    const fs::path away = w.tmp / "Away";
    fs::rename(w.root, away);
    ASSERT_TRUE(w.recorder.wait_for({w.root}));
    w.recorder.clear();
    w.tmp.write("Away/Sub/Moved.wav", "x");
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(w.recorder.seen(w.root / "Sub/Moved.wav"));
    EXPECT_FALSE(w.recorder.seen(w.root / "Sub"));
    fs::rename(away, w.root);
    ASSERT_TRUE(w.recorder.wait_for({w.root}));
    std::this_thread::sleep_for(50ms);
    const auto back = w.write("Sub/Back.wav");
    EXPECT_TRUE(w.recorder.wait_for({back}));
}

// A file system mounted on the root and then unmounted: the unmount is a report of the
// root, never of the folders that went out of reach. Needs the right to mount.
TEST(DirWatcher, UnmountIsAReportOfTheRoot) {
    Watched w;
    if (::mount("vesk-test", w.root.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } guard{w.root};
    w.write("Drums/Kick.wav");
    w.start();
    ASSERT_EQ(::umount2(w.root.c_str(), MNT_DETACH), 0);
    ASSERT_TRUE(w.recorder.wait_for({w.root}));
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(w.recorder.mu);
    for (const auto& batch : w.recorder.batches)
        for (const auto& path : batch)
            EXPECT_EQ(path, w.root);
}

// Where events can't be had (forced here, or the watches ran out) the tree is polled
// and the differences are reported.
TEST(DirWatcher, PollsWhereEventsFail) {
    struct Case {
        const char* name;
        WatchOptions options;
    };
    const std::vector<Case> cases = {
        {"forced", {.debounce = 50ms, .poll_interval = 200ms, .force_polling = true}},
        {"out of watches", {.debounce = 50ms, .poll_interval = 200ms, .watch_limit = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w(c.options);
        w.write("A/One.wav");
        w.write("B/Two.wav");
        const auto gone = w.write("C/Three.wav");
        w.start();
        EXPECT_TRUE(w.watcher->polling());
        const auto added = w.write("A/New.wav");
        const auto changed = w.write("B/Two.wav", "longer data");
        fs::remove(gone);
        EXPECT_TRUE(w.recorder.wait_for({added, changed, gone}, 3s));
        EXPECT_FALSE(w.recorder.seen(w.root / "A/One.wav"));
    }
}

// Running out of watches while the tree grows goes over to polling without losing the
// new folder.
TEST(DirWatcher, RunningOutOfWatchesLaterPolls) {
    Watched w(WatchOptions{.debounce = 50ms, .poll_interval = 200ms, .watch_limit = 2});
    w.write("A/One.wav");
    w.start();
    ASSERT_FALSE(w.watcher->polling());
    w.write("B/C/Two.wav");
    ASSERT_TRUE(w.recorder.wait_for({w.root / "B"}));
    EXPECT_TRUE(w.watcher->polling());
    const auto later = w.write("B/C/Three.wav");
    EXPECT_TRUE(w.recorder.wait_for({later}, 3s));
}

TEST(DirWatcher, StopEndsDeliveryAndCanRepeat) {
    Watched w;
    w.start();
    const auto first = w.write("One.wav");
    ASSERT_TRUE(w.recorder.wait_for({first}));
    w.watcher->stop();
    const std::size_t after_stop = w.recorder.count();
    w.write("Two.wav");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(w.recorder.count(), after_stop);
    w.watcher->stop();
    w.watcher.reset();
}

TEST(DirWatcher, StopFromItsOwnCallback) {
    Watched w;
    w.recorder.on_batch = [&] {
        w.watcher->stop();
    };
    w.start();
    const auto first = w.write("One.wav");
    ASSERT_TRUE(w.recorder.wait_for({first}));
    w.write("Two.wav");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(w.recorder.count(), 1u);
}

TEST(DirWatcher, RefusesARootThatIsNoFolder) {
    test::TempDir tmp;
    const auto file = tmp.write("file.wav", "x");
    for (const fs::path& root : {tmp / "missing", file}) {
        auto made = DirWatcher::create([](WatchReport) {});
        ASSERT_TRUE(made);
        auto watching = (*made)->watch(root);
        ASSERT_FALSE(watching);
        EXPECT_EQ(watching.error().message, root.string() + " is not a folder");
    }
}

}  // namespace
}  // namespace vesk::platform::desktop
