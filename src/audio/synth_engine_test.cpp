// The synthesiser and the sequencer inside the engine, measured on the fake device:
// every frame is pulled by hand, so note starts are exact frames.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "midi/midi_writer.hpp"
#include "synth/synth_voice.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::audio::testing {
namespace {

using nlohmann::json;
using records::Preset;
constexpr std::uint32_t kRate = 48000;

// A looping ramp (frame i holds (i + 1) x 1e-6) played beside the notes, so that no
// block the mixer renders is all zeros: a block the device callback found the mixer busy
// for (it writes silence then, and the mixer does not move) is told apart and left out.
struct Ramp {
    std::filesystem::path path;
    double start = 0;         // the voice's first frame of the ramp
    std::uint64_t mixed = 0;  // mixer frames seen
    float gain = 0;           // the voice's gain ramp, as the mixer steps it
};

Ramp write_ramp(const test::TempDir& dir) {
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    for (std::size_t i = 0; i < 10 * kRate; ++i) {
        a.samples.push_back(static_cast<float>(i + 1) * 1e-6f);
        a.samples.push_back(0.0f);
    }
    Ramp r;
    r.path = dir / "ramp.wav";
    test::write_wav(r.path, a, test::WavFormat::Float32);
    return r;
}

void play_ramp(EngineHarness& h, Ramp& r, std::optional<double> start = {},
               std::optional<double> beat = {}) {
    Play play;
    play.path = r.path;
    play.id = 1;
    play.looping = true;
    play.start = start;
    play.params.beat = beat;
    // A long file plays while it decodes and is silent where the decode is behind. Played
    // normalised it starts only once the whole file is decoded, and the plain voice then
    // reads the same decode; a change while it decodes would make the plain voice at once.
    // Nothing is pulled meanwhile: the voice still stands at its start with its gain at 0.
    const records::ProcessParams plain = play.params;
    play.params.normalize = true;
    h.send(play);
    EXPECT_EQ(h.playback->next()["state"], "playing");
    h.send(SetParams{plain});
    EXPECT_EQ(h.playback->next()["state"], "playing");
    r.start = start ? *start * kRate : 0.0;
}

// Pulls until `frames` frames have been mixed, in blocks of 480 (10 ms) with a step of
// the engine after each, and returns the notes' part of the left channel.
std::vector<float> pull_stepped(EngineHarness& h, Ramp& r, std::size_t frames) {
    const float ramp_up = 1.0f / (0.002f * static_cast<float>(kRate));
    std::vector<float> left;
    left.reserve(frames);
    while (left.size() < frames) {
        const auto out = h.fake->pull(480);
        EXPECT_EQ(out.size(), 960u);
        const bool busy = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
        for (std::size_t i = 0; !busy && i < 480 && left.size() < frames; ++i) {
            r.gain = std::min(r.gain + ramp_up, 1.0f);
            const float ramp =
                static_cast<float>(static_cast<std::uint64_t>(r.start) + r.mixed + 1) * 1e-6f;
            left.push_back(out[2 * i] - ramp * r.gain);
            ++r.mixed;
        }
        h.sync();
    }
    return left;
}

// What the given keys notes sound like alone, offline, frame for frame.
std::vector<float> expected_notes(const std::vector<synth::ScheduledNote>& notes,
                                  std::size_t frames, Preset preset = Preset::kKeys) {
    std::vector<float> buf(2 * frames, 0.0f);
    synth::render_synth_notes(notes, preset, kRate, buf.data(), buf.size());
    std::vector<float> left(frames);
    for (std::size_t i = 0; i < frames; ++i)
        left[i] = buf[2 * i];
    return left;
}

void expect_same(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::abs(got[i] - want[i]) > 1e-6f) {
            if (wrong++ == 0)
                first = i;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first differing frame " << first << ": " << got[first] << " vs "
                         << want[first];
}

records::Sequence pattern(double bpm, std::vector<records::SeqNote> notes, double beats = 4) {
    records::Sequence s;
    s.notes = std::move(notes);
    s.beats = beats;
    s.bpm = bpm;
    s.preset = Preset::kKeys;
    return s;
}

TEST(SynthEngine, NotesSoundAtTheirPitchAndTheListKeeps64) {
    {
        EngineHarness h;
        h.send(PlayNotes{{}, Preset::kKeys});  // nothing, not even the device
        h.sync();
        EXPECT_EQ(h.fake->streams_built(), 0u);
    }
    EngineHarness h;
    h.send(PlayNotes{{{69, 0, 2.0, 1.0f}}, Preset::kKeys});
    h.sync();
    ASSERT_TRUE(h.fake->stream_running());
    const auto out = h.pull_sounding(kRate);
    EXPECT_EQ(out[0], 0.0f);  // the attack starts from silence
    float peak = 0;
    int rising = 0;
    for (std::size_t i = 0; i < kRate; ++i) {
        peak = std::max(peak, std::abs(out[2 * i]));
        if (i >= 12000 && i < 36000 && out[2 * (i - 1)] < 0 && out[2 * i] >= 0)
            ++rising;
    }
    EXPECT_NEAR(rising, 220, 1);  // 440 Hz over half a second
    EXPECT_LE(peak, 0.2f + 1e-6f);
    EXPECT_GT(peak, 0.15f);

    // Seventy equal notes: the newest 64 sound, 64 times one note.
    EngineHarness many;
    std::vector<records::NoteEvent> notes(70, records::NoteEvent{60, 0, 1.0, 0.01f});
    many.send(PlayNotes{notes, Preset::kKeys});
    many.sync();
    const auto sum = many.pull_sounding(2000);
    const auto one = expected_notes({{0, kRate, 60, 0.01f}}, 2000);
    for (std::size_t i = 100; i < 2000; i += 97)
        EXPECT_NEAR(sum[2 * i], 64 * one[i], 1e-5) << i;
}

TEST(SynthEngine, StopNotesDropsWaitingNotesAndFadesSoundingOnes) {
    EngineHarness h;
    h.send(PlayNotes{{{60, 0, 5.0, 1.0f}, {64, 2.0, 1.0, 1.0f}}, Preset::kPad});
    h.sync();
    h.pull_sounding(kRate / 2);
    h.send(StopNotes{});
    h.sync();
    const auto out = h.pull_sounding(3 * kRate);
    EXPECT_NE(out[2 * 100], 0.0f);  // fading out
    // Pad's release falls below 0.001 within about 2.1 s; the note due at 2 s never came.
    for (std::size_t i = static_cast<std::size_t>(2.2 * kRate); i < 3 * kRate; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << i;
}

TEST(Sequencer, PatternNotesLandOnExactFramesAndBeatsAreReported) {
    test::TempDir dir;
    Ramp ramp = write_ramp(dir);
    EngineHarness h;
    play_ramp(h, ramp);  // no beat of its own: the pattern keeps its tempo
    // Start 5.5 in a pattern of 4 beats sounds at beat 1.5 of every pass.
    h.send(PlaySequence{pattern(120, {{69, 0, 0.25, 1.0f}, {72, 5.5, 0.25, 0.5f}})});
    h.sync();
    const auto got = pull_stepped(h, ramp, 240000);
    // 24,000 frames per beat, the first beat 960 frames (20 ms) after the command.
    std::vector<synth::ScheduledNote> want;
    for (std::uint64_t pass = 0; pass < 3; ++pass) {
        want.push_back({960 + pass * 96000, 6000, 69, 1.0f});
        want.push_back({960 + pass * 96000 + 36000, 6000, 72, 0.5f});
    }
    while (!want.empty() && want.back().start >= 240000)
        want.pop_back();
    expect_same(got, expected_notes(want, 240000));

    const auto beats = h.transport->drain();
    ASSERT_GE(beats.size(), 11u);
    EXPECT_EQ(beats[0]["playing"], true);
    EXPECT_NEAR(beats[0]["beat"].get<double>(), -0.04, 1e-9);
    EXPECT_EQ(beats[0]["bpm"], 120.0);
    for (std::size_t k = 1; k < beats.size(); ++k) {
        const double b = beats[k]["beat"].get<double>();
        EXPECT_GE(b, static_cast<double>(k - 1));  // once per whole beat, in order
        EXPECT_LT(b, static_cast<double>(k - 1) + 0.021);
    }

    h.send(StopSequence{});
    EXPECT_EQ(h.transport->next(), (json{{"playing", false}, {"beat", 0.0}, {"bpm", 0.0}}));
    h.send(StopSequence{});  // no pattern: no event
    h.sync();
    EXPECT_TRUE(h.transport->drain().empty());
}

TEST(Sequencer, ANewTempoReanchorsAtTheCurrentBeat) {
    test::TempDir dir;
    Ramp ramp = write_ramp(dir);
    EngineHarness h;
    play_ramp(h, ramp);
    h.send(PlaySequence{pattern(120, {{69, 0, 0.25, 1.0f}})});
    h.sync();
    auto got = pull_stepped(h, ramp, 100800);
    // At frame 100,800 the clock stands at beat 4.16; at 60 BPM beat 8 falls 3.84 beats
    // (of 48,000 frames) later.
    h.send(PlaySequence{pattern(60, {{69, 0, 0.25, 1.0f}})});
    h.sync();
    const auto rest = pull_stepped(h, ramp, 192000);
    got.insert(got.end(), rest.begin(), rest.end());
    expect_same(
        got,
        expected_notes({{960, 6000, 69, 1.0f}, {96960, 6000, 69, 1.0f}, {285120, 12000, 69, 1.0f}},
                       got.size()));
    const auto beats = h.transport->drain();
    ASSERT_FALSE(beats.empty());
    EXPECT_EQ(beats.back()["bpm"], 60.0);
    // Tempo limits: 1000 runs at 400 BPM.
    h.send(PlaySequence{pattern(1000, {})});
    h.sync();
    pull_stepped(h, ramp, 960);
    EXPECT_EQ(h.transport->drain().back()["bpm"], 400.0);
}

TEST(Sequencer, APatternStartsOnThePlayingSamplesNextBar) {
    test::TempDir dir;
    Ramp ramp = write_ramp(dir);
    EngineHarness h;
    play_ramp(h, ramp, 0.6, 0.5);            // 1.2 beats of 0.5 s into the sample
    auto got = pull_stepped(h, ramp, 4800);  // the sample now stands at beat 1.4
    h.send(PlaySequence{pattern(90, {{69, 0, 0.25, 1.0f}})});
    h.sync();
    const auto rest = pull_stepped(h, ramp, 96000);
    got.insert(got.end(), rest.begin(), rest.end());
    // The pattern takes the sample's tempo and starts 2.6 beats later, on its bar.
    expect_same(got, expected_notes({{4800 + 62400, 6000, 69, 1.0f}}, got.size()));
    EXPECT_EQ(h.transport->drain().back()["bpm"], 120.0);
}

TEST(Sequencer, APatternShorterThanASixtyFourthBeatSchedulesNothing) {
    EngineHarness h;
    test::TempDir dir;
    Ramp ramp = write_ramp(dir);
    play_ramp(h, ramp);
    h.send(PlaySequence{pattern(120, {{69, 0, 0.25, 1.0f}}, 1e-9)});
    h.sync();
    const auto got = pull_stepped(h, ramp, 9600);
    for (float v : got)
        ASSERT_NEAR(v, 0.0f, 1e-6f);
    EXPECT_FALSE(h.transport->drain().empty());  // the transport still runs
}

}  // namespace
}  // namespace vesk::audio::testing
