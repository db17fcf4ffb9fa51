// The preview player's commands: the messages they hand the engine (read off a bare
// engine channel), what "play" does besides (play count, priority analysis, the kit
// of a MIDI file), and a run through the real engine on the fake output device.

#include "commands/transport_commands.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "db/play_counts.hpp"
#include "db/settings.hpp"
#include "midi_out/fake_out_ports.hpp"
#include "test_support/transport_state.hpp"

namespace vesk::commands::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using records::DrumRole;

class TransportTest : public TransportFixture {};

audio::Play play_of(std::optional<audio::EngineCommand> message) {
    EXPECT_TRUE(message && std::holds_alternative<audio::Play>(*message));
    if (!message || !std::holds_alternative<audio::Play>(*message))
        return {};
    return std::get<audio::Play>(*message);
}

TEST_F(TransportTest, PlayHandsTheEngineTheSampleCountsItAndAsksForItsAnalysis) {
    auto engine = engine_channel();
    start(engine.handle);

    EXPECT_EQ(ok("play", R"({"id": 1, "start": null, "looping": false, "params": null})"), json());
    audio::Play p = play_of(engine.next());
    EXPECT_EQ(p.id, kTone);
    EXPECT_EQ(p.path, tone_path_);
    EXPECT_EQ(p.start, std::nullopt);
    EXPECT_FALSE(p.looping);
    EXPECT_EQ(p.params, records::ProcessParams{});  // rate 1.0, crossfade 0.01
    EXPECT_DOUBLE_EQ(p.params.rate, 1.0);
    EXPECT_DOUBLE_EQ(p.params.crossfade, 0.01);
    EXPECT_FALSE(p.kit);  // a WAV file has no MIDI part
    db::wait_for_recorded_plays();
    EXPECT_EQ(play_count(kTone), 1);
    EXPECT_EQ(db::testing::count(*db_, "SELECT last_played > 0 FROM samples WHERE id = 1"), 1);
    EXPECT_EQ(priority_slot(), kTone);  // not analysed yet: the indexer takes it first

    // The values as sent; a later play replaces the priority request.
    ok("play",
       R"({"id": 4, "start": 0.25, "looping": true, "params": {"rate": 2, "semitones": -3}})");
    p = play_of(engine.next());
    EXPECT_EQ(p.id, kKick);
    EXPECT_EQ(p.start, 0.25);
    EXPECT_TRUE(p.looping);
    EXPECT_DOUBLE_EQ(p.params.rate, 2.0);
    EXPECT_DOUBLE_EQ(p.params.semitones, -3.0);
    EXPECT_EQ(priority_slot(), kKick);
    EXPECT_FALSE(engine.next());
}

TEST_F(TransportTest, PlayRefusesASampleItCannotFindAndDoesNothingElse) {
    auto engine = engine_channel();
    start(engine.handle);
    const struct {
        const char* args;
        const char* sentence;
    } cases[] = {
        {R"({"id": 99, "looping": false})", "Sample not found"},
        {R"({"id": 3, "looping": false})", "This sample's drive isn't connected"},
        {R"({"id": 1})",
         "invalid args `looping` for command `play`: command play missing "
         "required key looping"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails("play", c.args), c.sentence);
        EXPECT_FALSE(engine.next()) << c.args;
    }
    db::wait_for_recorded_plays();
    EXPECT_EQ(db::testing::count(*db_, "SELECT SUM(play_count) FROM samples"), 0);
    EXPECT_EQ(priority_slot(), std::nullopt);
}

// The roles in role order, those without a sample left out; the clip's category goes
// with them.
TEST_F(TransportTest, AMidiFileGoesWithItsDrumKit) {
    auto engine = engine_channel();
    start(engine.handle);
    using Slots = std::vector<std::pair<DrumRole, std::filesystem::path>>;
    const std::filesystem::path kick = dir_ / "lib" / "Kick Deep.wav",
                                snare = dir_ / "lib" / "Snare 2.wav";
    const struct {
        const char* kit_setting;  // null: none stored
        Slots slots;
    } cases[] = {
        {nullptr, {{DrumRole::kKick, kick}, {DrumRole::kSnare, snare}}},
        // A stored choice wins while it can be played; one gone offline falls back.
        {R"({"kick":6,"snare":4})", {{DrumRole::kKick, kick}, {DrumRole::kSnare, kick}}},
        {R"({"hat":99})", {{DrumRole::kKick, kick}, {DrumRole::kSnare, snare}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(db::set_setting(
            *db_, "midi_kit",
            c.kit_setting ? std::optional<std::string>(c.kit_setting) : std::nullopt));
        ok("play", R"({"id": 2, "looping": false})");
        const audio::Play p = play_of(engine.next());
        ASSERT_TRUE(p.kit) << "a .MID file is a MIDI file";
        EXPECT_EQ(p.kit->slots, c.slots) << (c.kit_setting ? c.kit_setting : "no setting");
        EXPECT_EQ(p.kit->part, "Drums");
    }

    // Without any drum one-shot the kit is empty, and still attached.
    db::testing::exec(*db_, "DELETE FROM samples WHERE category IN ('Kick', 'Snare', 'Hat');");
    ok("play", R"({"id": 2, "looping": false})");
    const audio::Play p = play_of(engine.next());
    ASSERT_TRUE(p.kit);
    EXPECT_TRUE(p.kit->slots.empty());
}

TEST_F(TransportTest, SteeringCommandsPassTheirValuesUnchanged) {
    auto engine = engine_channel();
    start(engine.handle);
    using Check = std::function<bool(const audio::EngineCommand&)>;
    const struct {
        const char* command;
        const char* args;
        Check check;
    } cases[] = {
        {"pause", "{}",
         [](const auto& m) {
             return std::holds_alternative<audio::Pause>(m);
         }},
        {"resume", "{}",
         [](const auto& m) {
             return std::holds_alternative<audio::Resume>(m);
         }},
        {"stop", "{}",
         [](const auto& m) {
             return std::holds_alternative<audio::Stop>(m);
         }},
        {"seek", R"({"position": -2.5})",
         [](const auto& m) {
             return std::get<audio::Seek>(m).seconds == -2.5;
         }},
        {"set_loop", R"({"looping": true})",
         [](const auto& m) {
             return std::get<audio::SetLoop>(m).looping;
         }},
        {"set_params", R"({"params": {"rate": 0.5, "reverse": true}})",
         [](const auto& m) {
             const auto& p = std::get<audio::SetParams>(m).params;
             return p.rate == 0.5 && p.reverse && p.crossfade == 0.01;
         }},
        {"set_click", R"({"on": true})",
         [](const auto& m) {
             return std::get<audio::SetClick>(m).enabled;
         }},
        {"set_volume", R"({"volume": 1.7})",
         [](const auto& m) {
             return std::get<audio::SetVolume>(m).volume == 1.7f;
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok(c.command, c.args), json()) << c.command;
        auto message = engine.next();
        ASSERT_TRUE(message) << c.command;
        EXPECT_TRUE(c.check(*message)) << c.command << " " << c.args;
    }
    EXPECT_EQ(fails("seek", R"({"position": "0"})"),
              "invalid args `position` for command `seek`: invalid type: string \"0\", "
              "expected f64");
    EXPECT_FALSE(engine.next());
}

// The engine thread has ended: nothing reaches it, yet every command answers as usual
// and a play is still counted and analysed first.
TEST_F(TransportTest, AClosedEngineChannelIsNoError) {
    {
        auto engine = engine_channel();
        start(engine.handle);
    }  // the receiver is gone
    const struct {
        const char* command;
        const char* args;
    } cases[] = {
        {"play", R"({"id": 1, "looping": false})"},
        {"pause", "{}"},
        {"resume", "{}"},
        {"stop", "{}"},
        {"seek", R"({"position": 1})"},
        {"set_loop", R"({"looping": false})"},
        {"set_params", R"({"params": {}})"},
        {"set_click", R"({"on": false})"},
        {"set_volume", R"({"volume": 0.5})"},
        {"set_output_device", R"({"name": "a"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(c.command, c.args), json()) << c.command;
    db::wait_for_recorded_plays();
    EXPECT_EQ(play_count(kTone), 1);
    EXPECT_EQ(priority_slot(), kTone);
    EXPECT_EQ(setting("output_device"), "a");
}

// While another thread holds a write transaction on the writer connection (an index
// run), "play" and "pause" answer at once; the plays are counted once the writer is
// free.
TEST_F(TransportTest, PlayAnswersWhileTheWriterIsBusyAndIsCountedAfter) {
    auto engine = engine_channel();
    start(engine.handle);
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, answered = false, released_by_test = false;
    std::thread writer([&] {
        auto w = db_->writer.lock();
        EXPECT_TRUE(w->execute("BEGIN IMMEDIATE"));
        std::unique_lock lock(mu);
        holding = true;
        cv.notify_all();
        // The bound only ends a run in which the commands wait for the writer.
        released_by_test = cv.wait_for(lock, 20s, [&] { return answered; });
        lock.unlock();
        EXPECT_TRUE(w->execute("COMMIT"));
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return holding; });
    }
    EXPECT_EQ(ok("play", R"({"id": 1, "looping": false})"), json());
    EXPECT_EQ(ok("pause", "{}"), json());
    EXPECT_EQ(ok("play", R"({"id": 4, "looping": false})"), json());
    {
        std::lock_guard lock(mu);
        answered = true;
    }
    cv.notify_all();
    writer.join();
    EXPECT_TRUE(released_by_test) << "the commands waited for the writer";
    EXPECT_TRUE(std::holds_alternative<audio::Play>(*engine.next()));
    EXPECT_TRUE(std::holds_alternative<audio::Pause>(*engine.next()));

    db::wait_for_recorded_plays();
    EXPECT_EQ(play_count(kTone), 1);
    EXPECT_EQ(play_count(kKick), 1);
}

// Statuses the real engine reports on "playback", in order.
struct PlaybackEvents {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<json> events;
    std::size_t taken = 0;

    audio::EventEmitter emitter() {
        return [this](std::string_view payload) {
            std::lock_guard lock(mu);
            events.push_back(json::parse(payload));
            cv.notify_all();
        };
    }
    json next() {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 5s, [&] { return taken < events.size(); }))
            return json();
        return events[taken++];
    }
    json at(std::size_t i) {
        std::lock_guard lock(mu);
        return events.at(i);
    }
};

class EngineTransportTest : public TransportFixture {
  protected:
    void start_engine() {
        auto engine = audio::start_audio_engine(
            std::nullopt, 1.0f, playback_.emitter(), nullptr,
            audio::EngineEnvironment(device_, nullptr,
                                     std::make_shared<midi_out::testing::FakeOutPorts>()));
        ASSERT_TRUE(engine) << engine.error().message;
        start(*engine, {}, shell::StartupDevices{device_, nullptr, nullptr, nullptr});
    }

    std::shared_ptr<audio::FakeOutputDevice> device_ = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, "Speakers"},
            {"b", {44100, 2, audio::SampleFormat::F32}, {}, "Headphones"}},
        "a");
    PlaybackEvents playback_;
};

TEST_F(EngineTransportTest, PlaysASampleAndSteersItThroughTheEngine) {
    start_engine();
    const struct {
        const char* command;
        const char* args;
        const char* state;
    } steps[] = {
        {"play", R"({"id": 1, "looping": false, "params": null})", "playing"},
        {"pause", "{}", "paused"},
        {"seek", R"({"position": 0.2})", "paused"},
        {"resume", "{}", "playing"},
        {"set_loop", R"({"looping": true})", "playing"},
        {"stop", "{}", "stopped"},
        // A row whose file is gone plays as far as the engine, which reports it.
        {"play", R"({"id": 7, "looping": false})", "error"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(ok(s.command, s.args), json()) << s.command;
        const json status = playback_.next();
        EXPECT_EQ(status["state"], s.state) << s.command << ": " << status.dump();
    }
    EXPECT_EQ(playback_.at(0)["id"], kTone);
    EXPECT_EQ(playback_.at(0)["length"], 0.5);
    EXPECT_EQ(playback_.at(6)["id"], kMissingFile);
    EXPECT_EQ(device_->stream_device(), "a");
    db::wait_for_recorded_plays();
    EXPECT_EQ(play_count(kTone), 1);
    EXPECT_EQ(play_count(kMissingFile), 1);
    EXPECT_EQ(priority_slot(), kMissingFile);
}

// Whether the engine's stream sounds within 20 s: some pulled block holds a sample that
// is not 0. Blocks are pulled in time, as a device pulls them: a stretched voice renders
// ahead only a little faster than it sounds, and a busy machine may place it late.
bool sounds(audio::FakeOutputDevice& device) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (auto at = std::chrono::steady_clock::now(); at < deadline; at += 21ms) {
        for (float v : device.pull(1024))  // 21.3 ms at 48 kHz
            if (v != 0.0f)
                return true;
        std::this_thread::sleep_until(at + 21ms);
    }
    return false;
}

// Speeds and transpositions far outside what the page sends play as the nearest ends of
// the range: playing with them, or changing to them while a sample plays, answers and
// sounds, and the engine goes on answering the next steps.
TEST_F(EngineTransportTest, OutOfRangeSpeedAndPitchPlayAndTheEngineGoesOn) {
    start_engine();
    const char* cases[] = {
        R"({"semitones": -1000})",
        R"({"semitones": 1000})",
        R"({"semitones": -200})",
        R"({"semitones": 96})",
        R"({"semitones": 1e308})",
        R"({"rate": 1e-9})",
        R"({"rate": 1e9})",
        R"({"rate": 0})",
        R"({"rate": -4})",
        R"({"rate": 1e9, "mode": "repitch"})",
        R"({"rate": 1e-9, "mode": "repitch"})",
        R"({"rate": 1e9, "semitones": -1000})",
    };
    for (const char* params : cases) {
        SCOPED_TRACE(params);
        const std::string with = std::string(R"({"params": )") + params + "}";
        ok("play", R"({"id": 1, "looping": true, "params": {"semitones": 2}})");
        EXPECT_EQ(playback_.next()["state"], "playing");
        ok("set_params", with);
        EXPECT_EQ(playback_.next()["state"], "playing");
        ok("pause", "{}");
        EXPECT_EQ(playback_.next()["state"], "paused");
        ok("resume", "{}");
        EXPECT_EQ(playback_.next()["state"], "playing");
        EXPECT_TRUE(sounds(*device_));

        ok("play", std::string(R"({"id": 1, "looping": true, "params": )") + params + "}");
        EXPECT_EQ(playback_.next()["state"], "playing");
        EXPECT_TRUE(sounds(*device_));
        ok("stop", "{}");
        EXPECT_EQ(playback_.next()["state"], "stopped");
    }
}

// The choice is stored, the engine stops and opens the chosen device for the next
// sound; a name no device carries, or none, gives the system's default.
TEST_F(EngineTransportTest, ChoosesTheOutputDeviceAndFallsBackToTheDefault) {
    start_engine();
    const struct {
        const char* name;  // JSON
        std::optional<std::string> stored;
        const char* opened;
    } cases[] = {
        {R"("b")", "b", "b"},
        {R"("Gone")", "Gone", "a"},
        {"null", std::nullopt, "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok("set_output_device", std::string(R"({"name": )") + c.name + "}"), json());
        EXPECT_EQ(playback_.next()["state"], "stopped") << c.name;
        EXPECT_EQ(setting("output_device"), c.stored);
        EXPECT_EQ(
            ok("list_output_devices", "{}"),
            json({{"devices", {"a", "b"}}, {"current", c.stored ? json(*c.stored) : json()}}));
        ok("play", R"({"id": 1, "looping": true})");
        EXPECT_EQ(playback_.next()["state"], "playing") << c.name;
        EXPECT_EQ(device_->stream_device(), c.opened) << c.name;
    }
}

TEST_F(TransportTest, OutputDeviceListingNeverFailsAndAFailedStoreSendsNothing) {
    auto engine = engine_channel();
    auto device = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, "A"},
            {"no-config", {}, std::string("busy"), "N"},  // offers no output configuration
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, "A again"}},
        "a");
    start(engine.handle, {}, shell::StartupDevices{device, nullptr, nullptr, nullptr});
    ASSERT_TRUE(db::set_setting(*db_, "output_device", std::string("Unplugged")));
    EXPECT_EQ(ok("list_output_devices", "{}"),
              json({{"devices", {"a", "a"}}, {"current", "Unplugged"}}));
    device->fail_listing(true);
    EXPECT_EQ(ok("list_output_devices", "{}"),
              json({{"devices", json::array()}, {"current", "Unplugged"}}));

    freeze_settings();
    EXPECT_EQ(fails("set_output_device", R"({"name": "a"})"), "settings are read-only");
    EXPECT_EQ(fails("set_output_device", "{}"), "settings are read-only");
    EXPECT_FALSE(engine.next());
    EXPECT_EQ(setting("output_device"), "Unplugged");
}

TEST_F(TransportTest, SetOutputDeviceStoresAndSendsTheName) {
    auto engine = engine_channel();
    start(engine.handle);
    ok("set_output_device", R"({"name": "b"})");
    auto message = engine.next();
    ASSERT_TRUE(message && std::holds_alternative<audio::SetOutputDevice>(*message));
    EXPECT_EQ(std::get<audio::SetOutputDevice>(*message).name, "b");
    ok("set_output_device", R"({"name": null})");
    message = engine.next();
    ASSERT_TRUE(message && std::holds_alternative<audio::SetOutputDevice>(*message));
    EXPECT_EQ(std::get<audio::SetOutputDevice>(*message).name, std::nullopt);
    EXPECT_EQ(setting("output_device"), std::nullopt);
}

}  // namespace
}  // namespace vesk::commands::testing
