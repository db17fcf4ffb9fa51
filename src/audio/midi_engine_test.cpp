// MIDI files in the engine: rendered through the kit on the fake device, and sent to
// MIDI out, where the engine keeps a model of the file's position and tells the
// MIDI-out thread (read here off its channel, on a fake clock) every change.

#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/test_engine_harness.hpp"
#include "base/clock.hpp"
#include "midi/midi_writer.hpp"
#include "midi_out/fake_out_ports.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::audio::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using records::DrumRole;
constexpr std::uint32_t kRate = 48000;

std::filesystem::path write_midi(const test::TempDir& dir, const std::string& name,
                                 const std::vector<records::SeqNote>& notes, double beats,
                                 double bpm) {
    const auto bytes = midi::write_midi_file(notes, beats, bpm, name);
    const auto path = dir / (name + ".mid");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::filesystem::path write_hit(const test::TempDir& dir, const std::string& name, float value) {
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    a.samples.assign(2 * 4800, value);
    const auto path = dir / name;
    test::write_wav(path, a, test::WavFormat::Float32);
    return path;
}

Play midi_play(const std::filesystem::path& path, std::int64_t id, PlayKit kit,
               bool looping = false) {
    Play p;
    p.path = path;
    p.id = id;
    p.kit = std::move(kit);
    p.looping = looping;
    return p;
}

TEST(MidiClipEngine, AMidiFilePlaysThroughTheKitAtItsTempo) {
    test::TempDir dir;
    // Kicks on beats 0 and 1 at 120 BPM; the category "Drums" makes every note a drum.
    const auto file = write_midi(dir, "Beat", {{36, 0, 0.5, 1.0f}, {36, 1, 0.5, 1.0f}}, 4, 120);
    PlayKit kit{{{DrumRole::kKick, write_hit(dir, "kick.wav", 0.25f)},
                 {DrumRole::kSnare, dir / "missing.wav"}},
                "Drums"};
    EngineHarness h;
    h.send(midi_play(file, 5, kit, true));
    json s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 5);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 2.0);  // one bar of 0.5 s beats, looping
    EXPECT_EQ(s["looping"], true);
    const auto out = h.pull_sounding(30000);
    EXPECT_NEAR(out[2 * 2000], 0.5f, 1e-6);  // the kick brought to a peak of 0.5
    EXPECT_EQ(out[2 * 10000], 0.0f);
    EXPECT_NEAR(out[2 * 26000], 0.5f, 1e-6);  // the second kick, one beat later

    // The same voice again changes nothing; another one renders the clip again at the
    // same place.
    h.send(SetMidiVoice{records::Preset::kKeys});
    h.send(Pause{});
    EXPECT_EQ(h.playback->next()["state"], "paused");  // no "playing" from a re-render
    h.send(Resume{});
    EXPECT_EQ(h.playback->next()["state"], "playing");
    h.send(SetMidiVoice{records::Preset::kPad});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_NEAR(s["timeline"].get<double>(), 30000.0 / kRate, 0.01);

    // A file that cannot be read.
    h.send(midi_play(dir / "nothing.mid", 6, {}));
    s = h.playback->next();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["id"], 6);
    EXPECT_EQ(s["message"].get<std::string>().rfind("Can't play this file: ", 0), 0u);
}

TEST(MidiClipEngine, RateAndLoopRenderTheClipAgain) {
    test::TempDir dir;
    const auto file = write_midi(dir, "Beat", {{36, 0, 0.5, 1.0f}}, 4, 120);
    EngineHarness h;
    h.send(midi_play(file, 5, {{{DrumRole::kKick, write_hit(dir, "kick.wav", 0.25f)}}, "Drums"}));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    records::ProcessParams fast;
    fast.rate = 2.0;
    h.send(SetParams{fast});
    json s = h.playback->next();
    EXPECT_DOUBLE_EQ(s["rate"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 2.0);  // in the clip's own seconds
    h.send(SetLoop{true});
    s = h.playback->next();
    EXPECT_EQ(s["looping"], true);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 2.0);
}

// The MIDI-out thread's end: its requests are read here, its notices sent from here.
struct CapturedMidiOut {
    base::Receiver<midi_out::MidiOutRequest> requests;
    std::optional<base::Sender<midi_out::MidiOutNotice>> notices;
};

template <class T>
T request_of(CapturedMidiOut& c) {
    auto r = c.requests.recv_timeout(3s);
    EXPECT_TRUE(r && std::holds_alternative<T>(*r));
    return r && std::holds_alternative<T>(*r) ? std::get<T>(std::move(*r)) : T{};
}

TEST(MidiOutEngine, TheModelFollowsTheTransportAndTellsMidiOut) {
    test::TempDir dir;
    const auto file = write_midi(dir, "Tune", {{60, 0, 1, 1.0f}, {64, 4, 1, 1.0f}}, 8, 100);
    auto [tx, rx] = base::make_channel<midi_out::MidiOutRequest>();
    auto captured = std::make_shared<CapturedMidiOut>(CapturedMidiOut{std::move(rx), {}});
    auto clock = std::make_shared<base::FakeClock>();
    EngineHarness h(
        nullptr,
        [captured, tx](base::Sender<midi_out::MidiOutNotice> notices, midi_out::MidiPortOpener) {
            captured->notices = std::move(notices);
            return tx;
        },
        clock.get());
    h.send(SetMidiOutput{{true, "Synth", 3}});
    Play play = midi_play(file, 9, {});
    play.start = 3.0;
    play.params.rate = 2.0;
    h.send(play);
    // Tempo 100 at rate 2: beat 0.6 s, 0.3 s per beat as played, the start 5 beats in.
    auto schedule = request_of<midi_out::request::Schedule>(*captured);
    EXPECT_EQ(schedule.serial, 1u);
    EXPECT_EQ(schedule.timeline.position, 5.0);
    EXPECT_DOUBLE_EQ(schedule.timeline.time_scale, 1 / 0.3);
    EXPECT_FALSE(schedule.timeline.paused);
    ASSERT_FALSE(schedule.events->events.empty());
    EXPECT_EQ(schedule.events->events[0].bytes, (std::array<std::uint8_t, 3>{0x92, 60, 127}));
    json s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 4.8);
    EXPECT_DOUBLE_EQ(s["rate"].get<double>(), 2.0);
    EXPECT_EQ(h.fake->streams_built(), 0u);  // no audio device for MIDI out

    clock->advance(300ms);  // one beat
    h.send(Pause{});
    auto pause = request_of<midi_out::request::Pause>(*captured);
    EXPECT_NEAR(pause.timeline.position, 6.0, 1e-9);
    EXPECT_TRUE(pause.timeline.paused);
    EXPECT_EQ(h.playback->next()["state"], "paused");

    clock->advance(5s);  // paused: nothing moves
    h.send(Seek{1.2});
    pause = request_of<midi_out::request::Pause>(*captured);
    EXPECT_NEAR(pause.timeline.position, 2.0, 1e-9);
    s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");  // a seek keeps it paused
    EXPECT_NEAR(s["timeline"].get<double>(), 1.2, 1e-9);

    h.send(Resume{});
    EXPECT_FALSE(request_of<midi_out::request::Resume>(*captured).timeline.paused);
    EXPECT_EQ(h.playback->next()["state"], "playing");

    // A tempo change keeps the musical position: up to now at the old speed.
    clock->advance(600ms);  // two beats at 0.3 s
    records::ProcessParams slower;
    slower.rate = 1.0;
    h.send(SetParams{slower});
    auto resume = request_of<midi_out::request::Resume>(*captured);
    EXPECT_NEAR(resume.timeline.position, 4.0, 1e-9);
    EXPECT_DOUBLE_EQ(resume.timeline.time_scale, 1 / 0.6);
    s = h.playback->next();
    EXPECT_NEAR(s["timeline"].get<double>(), 2.4, 1e-9);
    EXPECT_DOUBLE_EQ(s["rate"].get<double>(), 1.0);

    // Less than half a semitone sends nothing new; two semitones a new schedule.
    slower.semitones = 0.4;
    h.send(SetParams{slower});
    EXPECT_EQ(h.playback->next()["state"], "playing");
    EXPECT_FALSE(captured->requests.try_recv());
    slower.semitones = 2;
    h.send(SetParams{slower});
    schedule = request_of<midi_out::request::Schedule>(*captured);
    EXPECT_EQ(schedule.serial, 1u);
    EXPECT_EQ(schedule.events->events[0].bytes[1], 62);
    h.playback->next();

    h.send(SetLoop{true});
    EXPECT_TRUE(request_of<midi_out::request::Resume>(*captured).looping);
    EXPECT_EQ(h.playback->next()["looping"], true);

    // Notices of an older schedule are ignored; the current one's end is reported.
    ASSERT_TRUE(captured->notices);
    captured->notices->send(midi_out::notice::Ended{7});
    captured->notices->send(midi_out::notice::Ended{1});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "ended");
    EXPECT_EQ(s["id"], 9);

    // The next file gets serial 2; switching MIDI out off stops it.
    h.send(midi_play(file, 10, {}));
    EXPECT_EQ(request_of<midi_out::request::Schedule>(*captured).serial, 2u);
    h.playback->next();
    h.send(SetMidiOutput{{false, "Synth", 3}});
    request_of<midi_out::request::Stop>(*captured);
    s = h.playback->next();
    EXPECT_EQ(s["state"], "stopped");
    EXPECT_EQ(s["id"], nullptr);
}

TEST(MidiOutEngine, AFilePlaysToTheEndOnAScriptedPort) {
    test::TempDir dir;
    const auto file = write_midi(dir, "Short", {{60, 0, 1, 1.0f}, {67, 2, 1, 0.5f}}, 4, 240);
    auto ports = std::make_shared<midi_out::testing::FakeOutPorts>();
    ports->shared()->ports = {"Synth"};
    EngineHarness h(nullptr, {}, nullptr, ports);
    midi_out::configure_midi_out(h.handle.midi_out, {true, "Synth", 1});
    h.send(SetMidiOutput{{true, "Synth", 1}});
    Play play = midi_play(file, 4, {});
    play.params.rate = 4.0;  // 4 beats at 240 BPM, 4 times faster: 0.25 s
    h.send(play);
    EXPECT_EQ(h.playback->next()["state"], "playing");
    const json s = h.playback->next(5s);
    EXPECT_EQ(s["state"], "ended");
    EXPECT_EQ(s["id"], 4);
    const auto sent = ports->take_sent();
    const std::vector<midi_out::testing::Bytes> want = {
        {0x90, 60, 127}, {0x80, 60, 0}, {0x90, 67, 64}, {0x80, 67, 0}};
    EXPECT_EQ(sent, want);
}

}  // namespace
}  // namespace vesk::audio::testing
