// Take capture end to end against a private PulseAudio server with a null sink: a tone
// played with paplay is recorded from the sink's monitor and, by process id, from that
// player's own stream while another player plays something else; the player killed
// mid-take; the recording program killed mid-take and its take recovered afterwards.

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/capture_slot.hpp"
#include "capture/capture_sources.hpp"
#include "capture/take_recovery.hpp"
#include "db/sample_edits.hpp"
#include "db/sample_rows.hpp"
#include "db/settings.hpp"
#include "indexer/library_indexer.hpp"
#include "platform/pulse/pulse_capture_device.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/capture_fixture.hpp"
#include "test_support/pulse_server.hpp"

extern char** environ;

namespace vesk::platform::pulse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::testing::EventLog;

// A paplay process; killed when it goes. It asks for a short latency: the server renders
// a stream that far ahead, and a monitor of a stream that joins later misses what was
// rendered before.
class Player {
  public:
    Player(const fs::path& file, const std::string& app_name) {
        const std::string property = "--property=application.name=" + app_name;
        const std::string path = file.string();
        char* argv[] = {const_cast<char*>("paplay"), const_cast<char*>("--latency-msec=20"),
                        const_cast<char*>(property.c_str()), const_cast<char*>(path.c_str()),
                        nullptr};
        if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~Player() { kill(); }
    pid_t pid() const { return pid_; }
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// A library with a running indexer, a Takes folder and the take context on them.
struct Library {
    vesk::test::TempDir tmp;
    fs::path dir;
    std::shared_ptr<db::Db> db;
    std::shared_ptr<indexer::IndexerShared> indexer;
    std::int64_t source_id = 0;
    EventLog events;

    explicit Library(std::optional<fs::path> at = std::nullopt) : dir(at ? *at : tmp.path()) {
        db = *db::open_library_db(dir / "library.db");
        // Takes are imported, never watched: no folder watch.
        indexer = *indexer::start_library_indexer(
            db, [](std::string_view, std::string_view) {}, indexer::TreeWatchMaker{});
        fs::create_directories(dir / "Takes" / ".incoming");
        source_id = *db::ensure_takes_source(*db, (dir / "Takes").string());
    }
    capture::TakeContext context() {
        capture::TakeContext c;
        c.takes_dir = dir / "Takes";
        c.db = db;
        c.indexer = indexer;
        c.emit = events.emitter();
        c.set_recording_dot = std::make_shared<const std::function<void(bool)>>([](bool) {});
        c.takes_source_id = source_id;
        return c;
    }
    bool wait_for(std::string_view event, const std::string& needle,
                  std::chrono::milliseconds timeout) {
        for (auto end = std::chrono::steady_clock::now() + timeout;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
            for (const std::string& p : events.payloads(event))
                if (p.find(needle) != std::string::npos)
                    return true;
        return false;
    }
    std::string notices() const {
        std::string out;
        for (const std::string& p : events.payloads("take-notice"))
            out += p + "\n";
        return out;
    }
    // The sample of the one "take-landed" event, once analysed.
    std::optional<records::Sample> landed_and_analysed() {
        if (!wait_for("take-landed", "\"id\"", 20s)) {
            ADD_FAILURE() << "no take landed; notices: " << notices();
            return std::nullopt;
        }
        const std::string payload = events.payloads("take-landed").front();
        const std::int64_t id = std::atoll(payload.c_str() + payload.find(':') + 1);
        for (int i = 0; i < 300; ++i) {
            auto sample = db::sample_by_id(*db, id);
            if (sample && *sample && (*sample)->status != 0)
                return **sample;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
};

records::TakeOptions on_sound(float stop_after) {
    records::TakeOptions o;
    o.start_on_sound = true;
    o.stop_after = stop_after;
    return o;
}

// Seconds of interleaved stereo float samples outside runs of digital silence of 2 ms or
// more: what a player sounded, less its own gaps (a player that underruns is heard as
// silence until it catches up, and that silence is recorded as it was heard).
double sounding_seconds(const std::vector<float>& samples, double rate) {
    const std::size_t frames = samples.size() / 2;
    const auto min_run = static_cast<std::size_t>(rate / 500);
    std::size_t silent = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i <= frames; ++i) {
        if (i < frames && samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= min_run)
            silent += run;
        run = 0;
    }
    return static_cast<double>(frames - silent) / rate;
}

// The power of `hz` in interleaved stereo float samples (Goertzel on the left channel).
double power_at(const std::vector<float>& samples, double rate, double hz) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        const double s = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Started again with VESK_CAPTURE_CHILD_DIR set, this binary is the recording program of
// the recovery test: it records the system output into that folder until it is killed,
// before any test runs.
class RecordingChild : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* dir = std::getenv("VESK_CAPTURE_CHILD_DIR");
        if (!dir)
            return;
        Library lib{fs::path(dir)};
        capture::CaptureSlot slot;
        capture::CaptureEnvironment environment{
            make_pulse_capture_device(), nullptr, capture::default_take_lander(), {}};
        records::TakeOptions now;  // record at once
        if (capture::arm_capture(slot, records::SourceSpec{}, now, lib.context(), environment))
            std::_Exit(1);
        std::this_thread::sleep_for(60s);
        std::_Exit(0);
    }
};
[[maybe_unused]] ::testing::Environment* const kRecordingChild =
    ::testing::AddGlobalTestEnvironment(new RecordingChild);

class PulseCaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (auto s = test::PulseServer::start({"vesk_null"}))
            server_ = *s;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_)
            GTEST_SKIP() << "pulseaudio could not start";
        device_ = make_pulse_capture_device();
    }
    fs::path tone(const std::string& name, double hz, double seconds) {
        const fs::path path = files_ / (name + ".wav");
        vesk::test::write_wav(path, vesk::test::tone(hz, seconds, 0.5, 48000, 2));
        return path;
    }
    capture::CaptureEnvironment environment() {
        return capture::CaptureEnvironment{device_, nullptr, capture::default_take_lander(), {}};
    }

    static test::PulseServer* server_;
    std::shared_ptr<capture::CaptureDevice> device_;
    vesk::test::TempDir files_;
};
test::PulseServer* PulseCaptureTest::server_ = nullptr;

TEST_F(PulseCaptureTest, TheSystemSourceRecordsATonePlayedOnTheOutput) {
    Library lib;
    capture::CaptureSlot slot;
    records::SourceSpec system;
    ASSERT_FALSE(capture::arm_capture(slot, system, on_sound(0.7f), lib.context(), environment()));
    // Sound reaches a new record stream after a moment: wait for the first meter bars.
    ASSERT_TRUE(lib.wait_for("take-status", "\"bars\":[0", 10s));
    Player player(tone("tone", 440, 2.0), "Tone");
    auto sample = lib.landed_and_analysed();
    ASSERT_TRUE(sample) << "no take landed";
    EXPECT_EQ(sample->status, 1);  // analysed
    ASSERT_TRUE(sample->duration);
    EXPECT_NEAR(*sample->duration, 2.0, 0.25);
    EXPECT_EQ(sample->name.substr(0, 14), "Desktop audio ");
    capture::stop_capture(slot);
    // The device list: the null sink's monitor is no input.
    auto inputs = device_->input_devices();
    ASSERT_TRUE(inputs);
    EXPECT_TRUE(inputs->empty());
}

TEST_F(PulseCaptureTest, AnInputUnpluggedMidTakeIsLandedAndListedSourcesFollow) {
    std::string index;
    ASSERT_TRUE(server_->tool({"pactl", "load-module", "module-sine-source",
                               "source_name=vesk_sine", "frequency=440", "rate=44100"},
                              &index));
    while (!index.empty() && (index.back() == '\n' || index.back() == ' '))
        index.pop_back();
    Player player(tone("listed", 440, 10.0), "Listed");
    std::this_thread::sleep_for(500ms);
    capture::CaptureSources sources = capture::capture_sources(*device_);
    ASSERT_EQ(sources.inputs.size(), 1u);  // monitors are not inputs
    const std::string name = sources.inputs[0].name;
    EXPECT_EQ(sources.inputs[0].sample_rate, 44100u);
    EXPECT_TRUE(sources.apps_supported);
    EXPECT_TRUE(sources.system_includes_vesk);
    ASSERT_EQ(sources.apps.size(), 1u);
    EXPECT_EQ(sources.apps[0].pid, static_cast<std::uint32_t>(player.pid()));
    EXPECT_EQ(sources.apps[0].name, "Listed");
    EXPECT_TRUE(sources.apps[0].playing);

    Library lib;
    capture::CaptureSlot slot;
    records::SourceSpec input;
    input.kind = records::SourceSpec::Kind::kInput;
    input.device = name;
    ASSERT_FALSE(capture::arm_capture(slot, input, on_sound(1.0f), lib.context(), environment()));
    ASSERT_TRUE(lib.wait_for("take-status", "\"state\":\"recording\"", 10s));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(server_->tool({"pactl", "unload-module", index}));
    ASSERT_TRUE(lib.wait_for("take-notice", " was disconnected. Kept the first", 5s))
        << lib.notices();
    EXPECT_TRUE(lib.landed_and_analysed());
    ASSERT_TRUE(lib.wait_for("take-status", "\"state\":\"idle\"", 5s));
    capture::stop_capture(slot, 1s);
}

TEST_F(PulseCaptureTest, OneAppIsRecordedFromItsOwnStreamOnly) {
    Library lib;
    ASSERT_TRUE(db::set_setting(*lib.db, "take_format", std::string("float")));
    Player other(tone("other", 3000, 8.0), "Other");
    capture::CaptureSlot slot;
    Player player(tone("wanted", 440, 2.0), "Wanted");
    ASSERT_GT(player.pid(), 0);
    records::SourceSpec app;
    app.kind = records::SourceSpec::Kind::kApp;
    app.pid = static_cast<std::uint32_t>(player.pid());
    app.name = "Wanted player";
    // Armed as the player starts: its stream joins when it appears.
    ASSERT_FALSE(capture::arm_capture(slot, app, on_sound(0.5f), lib.context(), environment()));
    auto sample = lib.landed_and_analysed();
    ASSERT_TRUE(sample) << "no take landed";
    ASSERT_TRUE(sample->duration);
    auto reader = capture::WavReader::open(sample->path);
    ASSERT_TRUE(reader) << reader.error().message;
    std::vector<float> audio(static_cast<std::size_t>((*reader)->samples()));
    ASSERT_TRUE((*reader)->read(audio.data(), audio.size()));
    // The whole tone and nothing after it; on a busy machine the player's own underruns
    // lengthen the take by the gaps it had (the other player's 8 s would show here).
    const double sounded = sounding_seconds(audio, 48000);
    EXPECT_NEAR(sounded, 2.0, 0.3) << lib.notices();
    EXPECT_GE(*sample->duration, sounded - 0.01);
    const double wanted = power_at(audio, 48000, 440);
    const double unwanted = power_at(audio, 48000, 3000);
    EXPECT_GT(wanted, 1000 * unwanted) << wanted << " " << unwanted;
    capture::stop_capture(slot);
}

TEST_F(PulseCaptureTest, APlayerKilledMidTakeEndsItAndTheTakeIsKept) {
    Library lib;
    Player player(tone("long", 440, 20.0), "Long");
    capture::CaptureSlot slot;
    records::SourceSpec app;
    app.kind = records::SourceSpec::Kind::kApp;
    app.pid = static_cast<std::uint32_t>(player.pid());
    app.name = "Long player";
    ASSERT_FALSE(capture::arm_capture(slot, app, on_sound(2.0f), lib.context(), environment()));
    ASSERT_TRUE(lib.wait_for("take-status", "\"state\":\"recording\"", 10s));
    std::this_thread::sleep_for(1s);
    player.kill();
    ASSERT_TRUE(lib.wait_for("take-notice", "Long player stopped. Kept the first", 5s));
    EXPECT_TRUE(lib.landed_and_analysed());
    // The controller has ended: its last status is "idle".
    ASSERT_TRUE(lib.wait_for("take-status", "\"state\":\"idle\"", 5s));
    capture::stop_capture(slot, 1s);
}

TEST_F(PulseCaptureTest, ARecordingKilledMidTakeIsRecoveredAtTheNextStart) {
    vesk::test::TempDir data;
    pid_t child = -1;
    {
        const std::string env_dir = "VESK_CAPTURE_CHILD_DIR=" + data.path().string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(const_cast<char*>(env_dir.c_str()));
        env.push_back(nullptr);
        char* argv[] = {const_cast<char*>("/proc/self/exe"), nullptr};
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    }
    // Wait for the take file, play into it, and kill the program after its header was
    // rewritten at least once.
    const fs::path incoming = data.path() / "Takes" / ".incoming";
    fs::path take;
    for (int i = 0; i < 200 && take.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(incoming, ec))
            take = entry.path();
    }
    ASSERT_FALSE(take.empty()) << "the child started no take";
    // Sound reaches a new record stream after a moment: wait until the file grows.
    for (int i = 0; i < 200 && fs::file_size(take) < 44 + 2 * 65536; ++i)
        std::this_thread::sleep_for(50ms);
    {
        Player player(tone("burst", 440, 1.5), "Burst");
        std::this_thread::sleep_for(2500ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(take));

    Library lib{data.path()};
    capture::recover_incoming_takes(lib.context());
    auto sample = lib.landed_and_analysed();
    ASSERT_TRUE(sample) << "nothing recovered";
    EXPECT_NE(sample->name.find(" (recovered)"), std::string::npos) << sample->name;
    EXPECT_NE(lib.events.payloads("take-landed").front().find("\"recovered\":true"),
              std::string::npos);
    ASSERT_TRUE(sample->duration);
    EXPECT_NEAR(*sample->duration, 1.5, 0.3);  // trimmed to the burst
    EXPECT_FALSE(fs::exists(take));
}

}  // namespace
}  // namespace vesk::platform::pulse
