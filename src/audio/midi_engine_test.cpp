// MIDI files in the engine: rendered through the kit on the fake device, and sent to
// MIDI out, where the engine keeps a model of the file's position and tells the
// MIDI-out thread (read here off its channel, on a fake clock) every change.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/clip_renderer.hpp"
#include "audio/output_stats.hpp"
#include "base/clock.hpp"
#include "midi/midi_file.hpp"
#include "midi/midi_writer.hpp"
#include "midi_audio/midi_clip_audio.hpp"
#include "midi_out/fake_out_ports.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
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

// Where each hit begins in a left channel fed block by block: the first frame above
// 0.1 after at least 4800 quieter ones.
struct HitOnsets {
    std::vector<std::uint64_t> at;
    std::uint64_t frame = 0;
    std::uint64_t quiet = 4800;
    void feed(const std::vector<float>& stereo) {
        for (std::size_t i = 0; i < stereo.size() / 2; ++i, ++frame) {
            if (std::abs(stereo[2 * i]) > 0.1f) {
                if (quiet >= 4800)
                    at.push_back(frame);
                quiet = 0;
            } else {
                ++quiet;
            }
        }
    }
};

TEST(MidiClipEngine, ALoopWrapsOnItsFrameWhileAPatternRunsAndTheEngineThreadIsBusy) {
    test::TempDir dir;
    // Hits on beats 0, 1 and 1.5 of a looping 4-beat bar at 120 BPM: 24000, 12000 and,
    // across the loop point, 60000 frames apart.
    const auto file = write_midi(
        dir, "Kicks", {{36, 0, 0.25, 1.0f}, {36, 1, 0.25, 1.0f}, {36, 1.5, 0.25, 1.0f}}, 4, 120);
    // SetClick stands for a command that keeps the engine thread for 50 ms.
    EngineHarnessOptions busy;
    busy.adjust = [](EngineEnvironment& e) {
        e.before_command = [](const EngineCommand& c) {
            if (std::holds_alternative<SetClick>(c))
                std::this_thread::sleep_for(50ms);
        };
    };
    EngineHarness h(std::move(busy));
    h.send(midi_play(file, 1, {{{DrumRole::kKick, write_hit(dir, "kick.wav", 0.25f)}}, "Drums"},
                     true));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    // A quiet pattern on the clip's beat grid: the engine wakes every 20 ms to schedule it.
    records::Sequence pattern{
        {{60, 0, 0.25, 0.01f}, {67, 0.5, 0.25, 0.01f}, {64, 2.25, 0.5, 0.01f}},
        4,
        120,
        records::Preset::kPluck};
    h.send(PlaySequence{pattern});
    h.sync();

    // The device first pulls at twice real time, while the engine's last changes under
    // the lock go by; then as fast as it can, so that it holds the mixer nearly all the
    // time and any lock the engine took would cost a block.
    for (int i = 0; i < 20; ++i) {
        h.fake->pull(480);
        std::this_thread::sleep_for(5ms);
    }
    HitOnsets hits;
    const auto silent_before = silent_blocks_while_sounding();
    const auto t0 = std::chrono::steady_clock::now();
    bool busy_sent[2] = {false, false};
    // For 1.5 s and at least 5 bars (15 hits), however slowly a loaded machine pulls.
    for (auto t = 0ms; t < 1500ms || hits.frame < 5 * 96000;) {
        for (int k = 0; k < 2; ++k) {
            if (!busy_sent[k] && t >= (k == 0 ? 300ms : 900ms)) {
                busy_sent[k] = true;
                h.send(SetClick{false});
            }
        }
        hits.feed(h.fake->pull(4096));
        t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                  - t0);
    }
    EXPECT_EQ(silent_blocks_while_sounding() - silent_before, 0u);
    ASSERT_GE(hits.at.size(), 9u);
    std::size_t longs = 0;
    for (std::size_t k = 1; k < hits.at.size(); ++k) {
        const std::uint64_t gap = hits.at[k] - hits.at[k - 1];
        ASSERT_TRUE(gap == 24000 || gap == 12000 || gap == 60000) << gap << " at " << hits.at[k];
        longs += gap == 60000;
    }
    EXPECT_GE(longs, 2u);
}

// Renders wait at a gate the test opens one render at a time.
struct RenderGate {
    std::mutex mu;
    std::condition_variable cv;
    int allowed = 0;
    void pass() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return allowed > 0; });
        --allowed;
    }
    void allow() {
        std::lock_guard lock(mu);
        ++allowed;
        cv.notify_all();
    }
};

TEST(MidiClipEngine, TheTransportAnswersWhileAClipRenders) {
    test::TempDir dir;
    const auto file = write_midi(dir, "Beat", {{36, 0, 0.5, 1.0f}, {36, 1, 0.5, 1.0f}}, 4, 120);
    const PlayKit kit{{{DrumRole::kKick, write_hit(dir, "kick.wav", 0.25f)}}, "Drums"};
    auto gate = std::make_shared<RenderGate>();
    EngineHarnessOptions gated;
    gated.adjust = [gate](EngineEnvironment& e) {
        e.before_clip_render = [gate] {
            gate->pass();
        };
    };
    EngineHarness h(std::move(gated));

    // Pause and seek before the first sound answer at once and hold for its start.
    h.send(midi_play(file, 7, kit, true));
    h.send(Pause{});
    json s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");
    EXPECT_TRUE(s["id"].is_null());
    h.send(Seek{0.5});
    gate->allow();
    s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");
    EXPECT_EQ(s["id"], 7);
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 2.0);
    for (float v : h.fake->pull(4800))
        ASSERT_EQ(v, 0.0f);
    h.send(Resume{});
    EXPECT_EQ(h.playback->next()["state"], "playing");
    const auto out = h.pull_sounding(4800);
    EXPECT_NEAR(out[2 * 1000], 0.5f, 1e-6);  // from beat 1, where the second kick lies

    // A re-render leaves the clip playing meanwhile: pause acts on it at once.
    h.send(SetMidiVoice{records::Preset::kPad});
    h.send(Pause{});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");
    EXPECT_EQ(s["id"], 7);
    gate->allow();
    s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");  // the new audio takes over paused, where it was
    EXPECT_EQ(s["id"], 7);

    // Stopped before its first sound, a clip never starts.
    h.send(midi_play(file, 8, kit));
    h.send(Stop{});
    EXPECT_EQ(h.playback->next()["state"], "stopped");
    gate->allow();
    Play sample;
    sample.path = write_hit(dir, "hit.wav", 0.25f);
    sample.id = 9;
    h.send(sample);
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 9);
}

// 16 s of chords through the synthesiser: longer than a clip rendered in one piece.
std::filesystem::path chords_file(const test::TempDir& dir) {
    std::vector<records::SeqNote> notes;
    for (int b = 0; b < 32; ++b)
        for (int k = 0; k < 3; ++k)
            notes.push_back(
                {static_cast<float>(48 + b % 5 + 4 * k), static_cast<double>(b), 0.8, 0.7f});
    return write_midi(dir, "Chords", notes, 32, 120);
}

// An engine whose clip renders hold before each piece after the first.
EngineHarnessOptions pieces_at(std::shared_ptr<RenderGate> gate) {
    EngineHarnessOptions gated;
    gated.adjust = [gate](EngineEnvironment& e) {
        e.before_clip_piece = [gate] {
            gate->pass();
        };
    };
    return gated;
}

TEST(MidiClipEngine, AClipSoundsFromItsFirstPieceAndTheRestFollowsSampleForSample) {
    test::TempDir dir;
    const auto file = chords_file(dir);
    auto gate = std::make_shared<RenderGate>();
    EngineHarness h(pieces_at(gate));
    h.send(midi_play(file, 4, {{}, "Chords"}));
    ASSERT_EQ(h.playback->next()["state"], "playing");

    // The first piece sounds while the rest waits at the gate; the voice then waits at
    // the first frame not rendered.
    std::vector<float> heard = h.pull_sounding(1024);
    for (int i = 0; i < 20; ++i) {
        const auto block = h.fake->pull(1024);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    const auto sounding = [](const std::vector<float>& stereo) {
        std::vector<std::pair<float, float>> out;
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
            if (stereo[i] != 0.0f || stereo[i + 1] != 0.0f)
                out.emplace_back(stereo[i], stereo[i + 1]);
        return out;
    };
    const std::size_t first = sounding(heard).size();
    EXPECT_GT(first, 3000u);
    EXPECT_LE(first, kFirstPieceFrames);
    for (std::size_t i = heard.size() - 2 * 8192; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], 0.0f);

    // The rest follows, and the whole is the clip rendered in one piece.
    for (int i = 0; i < 1000; ++i)
        gate->allow();
    midi_audio::MidiAudioSource source;
    source.file = std::make_shared<const midi::MidiFile>(*midi::load_midi_file(file));
    source.beat_length = 0.5;
    const auto expected = sounding(midi_audio::render_midi_clip_audio(source, kRate).samples);
    // Counted block by block: counting the whole of what was heard after every pull would
    // cost the square of the clip's length.
    std::size_t sounded = first;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sounded < expected.size() && std::chrono::steady_clock::now() < deadline) {
        const auto block = h.fake->pull(4096);
        heard.insert(heard.end(), block.begin(), block.end());
        const std::size_t more = sounding(block).size();
        sounded += more;
        if (more == 0)
            std::this_thread::sleep_for(1ms);
    }
    const auto got = sounding(heard);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differ = 0;
    for (std::size_t i = 200; i < got.size(); ++i)  // past the voice's 2 ms fade-in
        differ += got[i] != expected[i];
    EXPECT_EQ(differ, 0u);
}

TEST(MidiClipEngine, ASeekAheadOfTheRenderedFramesMovesTheRenderThere) {
    test::TempDir dir;
    auto gate = std::make_shared<RenderGate>();
    EngineHarness h(pieces_at(gate));
    h.send(midi_play(chords_file(dir), 4, {{}, "Chords"}));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    h.pull_sounding(1024);
    h.send(Seek{12.0});
    ASSERT_EQ(h.playback->next()["state"], "playing");
    // In order, the next piece would be the one after the first: the voice at 12 s
    // would wait for ten more. Rendered from the seek on, one piece makes it sound.
    gate->allow();
    std::size_t heard = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (heard == 0 && std::chrono::steady_clock::now() < deadline) {
        for (float v : h.fake->pull(1024))
            heard += v != 0.0f;
        if (heard == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(heard, 0u);
    for (int i = 0; i < 1000; ++i)
        gate->allow();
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
    EngineHarnessOptions scripted;
    scripted.start_midi = [captured, tx](base::Sender<midi_out::MidiOutNotice> notices,
                                         midi_out::MidiPortOpener) {
        captured->notices = std::move(notices);
        return tx;
    };
    scripted.clock = clock.get();
    EngineHarness h(std::move(scripted));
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
    EngineHarnessOptions with_ports;
    with_ports.ports = ports;
    EngineHarness h(std::move(with_ports));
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
