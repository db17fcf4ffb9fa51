#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_engine.hpp"
#include "audio/file_loader.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::audio {
namespace {

using testing::EngineHarness;
using testing::EngineHarnessOptions;

// Clicks on files of a drive whose opens never return let each load go as the next
// play replaces it: a local file then plays at once, the drive's files past the bound
// of waiting loads are refused with a sentence, and the loads let go play nothing when
// the drive answers at last.
TEST(PlayLoading, FilesThatNeverOpenLeaveRoomForALocalFile) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "share");
    const auto hung = dir / "share" / "hung.wav", local = dir / "local.wav";
    test::write_wav(hung, test::tone(440, 1, 0.5, 48000));
    test::write_wav(local, test::tone(440, 1, 0.5, 48000));
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        int held = 0;
    };
    auto gate = std::make_shared<Gate>();
    EngineHarnessOptions o;
    o.adjust = [gate](EngineEnvironment& e) {
        e.before_load = [gate](const std::filesystem::path& path) {
            if (path.parent_path().filename() != "share")
                return;
            std::unique_lock lock(gate->mu);
            ++gate->held;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
        };
    };
    EngineHarness h(o);
    constexpr int kClicks = 40;
    int refused = 0;
    for (int id = 1; id <= kClicks; ++id) {
        // Each load gets under way before the next click (plays sent together are
        // taken as the last one).
        h.send(h.play(hung, id));
        if (id > static_cast<int>(FileLoader::kMaxRunning)) {
            const auto s = h.playback->next();
            EXPECT_EQ(s["state"], "error") << s.dump();
            EXPECT_EQ(s["id"], id);
            EXPECT_NE(s.value("message", "").find("do not answer"), std::string::npos) << s.dump();
            ++refused;
            continue;
        }
        std::unique_lock lock(gate->mu);
        ASSERT_TRUE(
            gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->held == id; }));
    }
    EXPECT_EQ(refused, kClicks - static_cast<int>(FileLoader::kMaxRunning));
    h.send(h.play(local, 100));
    const auto s = h.playback->next();
    EXPECT_EQ(s["state"], "playing") << s.dump();
    EXPECT_EQ(s["id"], 100);

    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    h.sync();
    for (const auto& e : h.playback->drain())
        EXPECT_EQ(e["id"], 100) << e.dump();
}

}  // namespace
}  // namespace vesk::audio
