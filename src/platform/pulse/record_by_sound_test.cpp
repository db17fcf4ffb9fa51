// Record-by-sound end to end through the program's commands: the private sound
// server's default input hears what is played into a null sink (a source remapped from
// its monitor), one of the library's samples plays into it while "start_recording"
// listens, and the search that "stop_recording" answers, and "similar_to_recording"
// repeats, ranks that sample first.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "db/similarity_inputs.hpp"
#include "indexer/library_indexer.hpp"
#include "platform/pulse/pulse_capture_device.hpp"
#include "takes/query_recorder.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/library_state.hpp"
#include "test_support/pulse_server.hpp"

extern char** environ;

namespace vesk::platform::pulse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kOverall = R"({"aspect": "overall"})";

class RecordBySound : public commands::testing::CommandFixture {
  protected:
    static void SetUpTestSuite() {
        if (auto s = test::PulseServer::start({"vesk_room"}))
            server_ = *s;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    const char* library_rows() const override { return "SELECT 1;"; }

    void SetUp() override {
        if (!server_)
            GTEST_SKIP() << "pulseaudio could not start";
        // The microphone: what the room sink plays, as an input of its own.
        ASSERT_TRUE(server_->tool({"pactl", "load-module", "module-remap-source",
                                   "master=vesk_room.monitor", "source_name=vesk_mic",
                                   "source_properties=device.description=Room"}));
        ASSERT_TRUE(server_->tool({"pactl", "set-default-source", "vesk_mic"}));
        CommandFixture::SetUp();
        auto indexer = indexer::start_library_indexer(
            db_, [](std::string_view, std::string_view) {}, indexer::TreeWatchMaker{});
        ASSERT_TRUE(indexer) << indexer.error().message;
        state_->indexer = *indexer;
        state_->capture_device = make_pulse_capture_device();
    }

    // Plays `file` into the room and waits until it has been played.
    void play(const fs::path& file) {
        const std::string path = file.string();
        char* argv[] = {const_cast<char*>("paplay"), const_cast<char*>("--device=vesk_room"),
                        const_cast<char*>("--latency-msec=20"), const_cast<char*>(path.c_str()),
                        nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    static test::PulseServer* server_;
};
test::PulseServer* RecordBySound::server_ = nullptr;

TEST_F(RecordBySound, TheSamplePlayedIntoTheInputRanksFirst) {
    const fs::path lib = dir_ / "library";
    fs::create_directories(lib);
    using vesk::test::Audio;
    const std::pair<const char*, Audio> sounds[] = {
        {"low hum", vesk::test::tone(110, 1.5, 0.5, 48000)},
        {"whistle", vesk::test::tone(2640, 1.5, 0.5, 48000)},
        {"hiss", vesk::test::noise(1.5, 0.4, 48000)},
        {"clicks", vesk::test::clicks(150, 1.5, 48000)},
        {"beep", vesk::test::tone(660, 1.5, 0.5, 48000)},
    };
    for (const auto& [name, audio] : sounds)
        vesk::test::write_wav(lib / (std::string(name) + ".wav"), audio);
    ok("add_sources", R"({"paths": [")" + lib.string() + R"("]})");
    for (int i = 0; i < 1200; ++i) {
        auto counts = db::analysis_counts(*db_);
        if (counts && counts->ready == 5 && counts->pending == 0)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(db::analysis_counts(*db_).value(), (db::AnalysisCounts{5, 0}));

    EXPECT_EQ(fails("similar_to_recording", kOverall), "Record a sound first");
    for (const char* played : {"whistle", "clicks"}) {
        ok("start_recording", "{}");
        play(lib / (std::string(played) + ".wav"));
        // What the server still holds of the sound reaches the recorder.
        std::this_thread::sleep_for(300ms);
        const auto found = ok("stop_recording", kOverall);
        ASSERT_FALSE(found.at("items").empty()) << found.dump();
        const std::string first = (lib / (std::string(played) + ".wav")).string();
        EXPECT_EQ(found.at("items")[0].at("row").at("path"), first) << found.dump();
        EXPECT_EQ(ok("similar_to_recording", kOverall).at("items")[0].at("row").at("path"), first);
    }
}

// The level the page's meter shows while a sound is recorded.
TEST_F(RecordBySound, TheLevelFollowsWhatTheInputHears) {
    const fs::path file = dir_ / "whistle.wav";
    vesk::test::write_wav(file, vesk::test::tone(2640, 1.5, 0.5, 48000));
    std::mutex mu;
    std::vector<float> levels;
    auto level = std::make_shared<const std::function<void(const records::RecordLevel&)>>(
        [&](const records::RecordLevel& r) {
            std::lock_guard lock(mu);
            levels.push_back(r.level);
        });
    takes::RecorderSlot slot;
    ASSERT_TRUE(takes::start_query_recording(slot, state_->capture_device, level));
    play(file);
    std::this_thread::sleep_for(300ms);
    auto recording = takes::stop_query_recording(slot);
    ASSERT_TRUE(recording) << recording.error().message;
    std::lock_guard lock(mu);
    ASSERT_FALSE(levels.empty());
    // A tone of amplitude 0.5 has an RMS level near 0.35 while it sounds.
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.2f);
}

}  // namespace
}  // namespace vesk::platform::pulse
