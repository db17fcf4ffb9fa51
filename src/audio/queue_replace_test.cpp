// A device that keeps a deep queue (150 ms) still lets every change be heard in the first
// block after it: the mixer steps back to what was heard and the queue is rendered again.
// And the mixer's side of that: how far each kind of voice steps back, and what keeps the
// queue as it is.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "audio/mixer_rewind.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::audio {
namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kQueue = 7200;  // 150 ms
constexpr std::size_t kBlock = 480;

// Frame i of the test file holds (i, -i) x 1e-5, so positions can be read back.
float value_of(double frame) {
    return static_cast<float>(frame) * 1e-5f;
}

std::filesystem::path write_index_file(const test::TempDir& dir, std::size_t frames) {
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    for (std::size_t i = 0; i < frames; ++i) {
        a.samples.push_back(value_of(static_cast<double>(i)));
        a.samples.push_back(-value_of(static_cast<double>(i)));
    }
    const auto path = dir / "idx.wav";
    test::write_wav(path, a, test::WavFormat::Float32);
    return path;
}

// The engine replaces the queue at the end of the wake-up that sent the status.
void wait_for_replacements(testing::EngineHarness& h, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.fake->queue_replacements() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(h.fake->queue_replacements(), n);
}

// Plays `file` from 0.5 s on the device with its deep queue and hears 10 blocks of it:
// the next frame of the voice heard is then kHeard. `out` is the last block.
constexpr double kHeard = 0.5 * kRate + 10 * kBlock;
void play_and_listen(testing::EngineHarness& h, const std::filesystem::path& file,
                     std::vector<float>& out) {
    h.fake->set_queue_frames(kQueue);
    h.send(testing::EngineHarness::play(file, 7, 0.5));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 1));
    for (int i = 0; i < 10; ++i)
        out = h.fake->pull(kBlock);
}

// The first play of a stream that is already taking its queue, while its clock still
// lags what it took (as a stream's does right after it starts), and while it has not
// said where it reads at all: either way the play is heard from its first frame, written
// where the device reads next or behind the queue.
TEST(DeepQueue, TheFirstPlayOfAStreamIsHeardFromItsFirstFrame) {
    struct Case {
        const char* name;
        std::size_t clock_lag;
        bool reports;
        std::size_t behind;  // frames pulled before the play is heard
    };
    const Case cases[] = {
        {"clock behind what was taken", 4 * kQueue, true, 0},
        {"nothing reported", 0, false, kQueue},
    };
    test::TempDir dir;
    const auto file = write_index_file(dir, 4 * kRate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EngineHarness h;
        h.fake->set_queue_frames(kQueue);
        h.fake->set_start_timing(2 * kBlock, c.clock_lag, c.reports);
        h.send(testing::EngineHarness::play(file, 7, 0.5));
        ASSERT_EQ(h.playback->next()["state"], "playing");
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 1));
        std::vector<float> out;
        while (out.size() / 2 < c.behind + 2 * kBlock) {
            const std::vector<float> b = h.fake->pull(kBlock);
            out.insert(out.end(), b.begin(), b.end());
        }
        // The voice fades in over its first 96 frames.
        if (c.behind > 0) {
            EXPECT_EQ(out[2 * c.behind - 2], 0.0f) << "sounding before";
        }
        EXPECT_NEAR(out[2 * c.behind], value_of(0.5 * kRate) / 96, 1e-7);
        EXPECT_FLOAT_EQ(out[2 * (c.behind + 200)], value_of(0.5 * kRate + 200));
    }
}

// After 4800 frames heard of a play from 0.5 s, each change: what the first block after
// it holds from frame 400 on (the old voice has faded out over 384 frames), and that its
// first frame goes on from the last one heard.
TEST(DeepQueue, EveryChangeIsHeardInTheFirstBlockAfterIt) {
    struct Case {
        const char* name;
        EngineCommand change;
        const char* state;
        double new_from;  // the file frame the block's frame 0 of a new voice reads; < 0: none
    };
    test::TempDir dir;
    const auto file = write_index_file(dir, 4 * kRate);
    const std::vector<Case> cases = {
        {"seek", Seek{2.0}, "playing", 2.0 * kRate},
        {"play", testing::EngineHarness::play(file, 8, 1.5), "playing", 1.5 * kRate},
        {"pause", Pause{}, "paused", -1},
        {"stop", Stop{}, "stopped", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EngineHarness h;
        std::vector<float> out;
        ASSERT_NO_FATAL_FAILURE(play_and_listen(h, file, out));
        ASSERT_FLOAT_EQ(out[2 * (kBlock - 1)], value_of(kHeard - 1));

        h.send(c.change);
        ASSERT_EQ(h.playback->next()["state"], c.state);
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 2));
        out = h.fake->pull(kBlock);
        const float fresh = c.new_from < 0 ? 0.0f : value_of(c.new_from) / 96;
        EXPECT_NEAR(out[0], value_of(kHeard) * (1 - 1.0f / 384) + fresh, 1e-6);
        for (std::size_t f = 400; f < kBlock; ++f) {
            const float want =
                c.new_from < 0 ? 0.0f : value_of(c.new_from + static_cast<double>(f));
            ASSERT_FLOAT_EQ(out[2 * f], want) << "frame " << f;
        }
    }
}

// The mixer is ahead of the sound by the queue; a status of the playing voice reads where
// it stands at the frame being heard.
TEST(DeepQueue, AStatusReadsThePositionBeingHeard) {
    test::TempDir dir;
    const auto file = write_index_file(dir, 4 * kRate);
    testing::EngineHarness h;
    std::vector<float> out;
    ASSERT_NO_FATAL_FAILURE(play_and_listen(h, file, out));
    h.send(SetLoop{true});
    const auto s = h.playback->next();
    ASSERT_EQ(s["state"], "playing");
    EXPECT_NEAR(s["timeline"].get<double>(), kHeard / kRate, 1.0 / kRate);
}

// Notes are placed at the mixer's frame count, so the queue of the sample playing is cut
// short first: a note played while a deep queue is held sounds in the first block after
// it.
TEST(DeepQueue, ANotePlayedBesideASampleSoundsInTheFirstBlockAfterIt) {
    test::TempDir dir;
    const auto file = write_index_file(dir, 4 * kRate);
    testing::EngineHarness h;
    std::vector<float> out;
    ASSERT_NO_FATAL_FAILURE(play_and_listen(h, file, out));

    h.send(PlayNotes{{{69, 0, 1.0, 1.0f}}, records::Preset::kKeys});
    ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 2));
    out = h.fake->pull(kBlock);
    float note = 0;  // what the block holds beyond the sample going on
    for (std::size_t f = 0; f < kBlock; ++f)
        note = std::max(note, std::abs(out[2 * f] - value_of(kHeard + static_cast<double>(f))));
    EXPECT_GT(note, 0.01f);
}

// A loop played at another tempo (stretched, as the interface syncs a loop to the project's
// tempo) pauses and resumes in the first block after each, though the device holds a deep
// queue: its sound is rendered ahead and steps back like any other.
TEST(DeepQueue, AStretchedLoopPausesAndResumesInTheFirstBlockAfterIt) {
    test::TempDir dir;
    const auto file = write_index_file(dir, 4 * kRate);
    testing::EngineHarness h;
    h.fake->set_queue_frames(kQueue);
    records::ProcessParams p;
    p.mode = records::Mode::kStretch;
    p.rate = 1.2;
    p.beat = 0.6;
    h.send(testing::EngineHarness::play(file, 7, 0.5, p, true));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 1));
    for (int i = 0; i < 10; ++i)
        h.fake->pull(kBlock);

    h.send(Pause{});
    ASSERT_EQ(h.playback->next()["state"], "paused");
    ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 2));
    std::vector<float> out = h.fake->pull(kBlock);
    EXPECT_NE(out[0], 0.0f);
    for (std::size_t f = 400; f < kBlock; ++f)
        ASSERT_EQ(out[2 * f], 0.0f) << "frame " << f;

    h.send(Resume{});
    ASSERT_EQ(h.playback->next()["state"], "playing");
    ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 3));
    out = h.fake->pull(kBlock);
    float loudest = 0;
    for (std::size_t f = 0; f < kBlock; ++f)
        loudest = std::max(loudest, std::abs(out[2 * f]));
    EXPECT_GT(loudest, 0.1f);
}

// A repitched voice whose rate changes in place, then any change: the voice goes on from
// the frame heard, however the rates before it went (each stretch of frames is stepped
// back at its own rate).
TEST(DeepQueue, AfterARateChangeEveryChangeGoesOnFromTheFrameHeard) {
    test::TempDir dir;
    const auto file = write_index_file(dir, 8 * kRate);
    const std::pair<double, double> rates[] = {{0.8, 1.25}, {1.25, 0.8}, {0.7, 1.5}};
    for (const auto& [from, to] : rates) {
        SCOPED_TRACE(::testing::Message() << from << " to " << to);
        testing::EngineHarness h;
        h.fake->set_queue_frames(kQueue);
        records::ProcessParams p;
        p.mode = records::Mode::kRepitch;
        p.rate = from;
        h.send(testing::EngineHarness::play(file, 7, 0.5, p));
        ASSERT_EQ(h.playback->next()["state"], "playing");
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 1));
        for (int i = 0; i < 10; ++i)
            h.fake->pull(kBlock);
        double heard = 0.5 * kRate + 10 * kBlock * from;

        p.rate = to;
        h.send(SetParams{p});
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 2));
        for (int i = 0; i < 10; ++i)
            h.fake->pull(kBlock);
        heard += 10 * kBlock * to;

        h.send(SetVolume{1.0f});
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 3));
        const std::vector<float> out = h.fake->pull(kBlock);
        for (std::size_t f : {std::size_t{0}, std::size_t{1}, kBlock - 1})
            EXPECT_NEAR(out[2 * f], value_of(heard + static_cast<double>(f) * to), 2e-5)
                << "frame " << f;
    }
}

// The mixer runs ahead of the sound by the queue, so a play without looping ends there
// before its end is heard: a loop switched on then still wraps it, and the end, when it
// comes, is reported once it is heard. Played directly and stretched.
TEST(DeepQueue, LoopSwitchedOnAfterTheMixerPassedTheEndStillWraps) {
    test::TempDir dir;
    const auto file = write_index_file(dir, kRate);  // 1 s
    struct Case {
        const char* name;
        double rate;        // stretched when not 1
        std::size_t heard;  // blocks heard before the switch, from 0.5 s in
        bool loop;
    } cases[] = {
        {"direct", 1.0, 38, true},
        {"direct, no switch", 1.0, 38, false},
        {"stretched", 1.2, 28, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EngineHarness h;
        h.fake->set_queue_frames(kQueue);
        records::ProcessParams p;
        p.mode = records::Mode::kStretch;
        p.rate = c.rate;
        h.send(testing::EngineHarness::play(file, 7, 0.5, p));
        ASSERT_EQ(h.playback->next()["state"], "playing");
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 1));
        for (std::size_t i = 0; i < c.heard; ++i)
            h.fake->pull(kBlock);
        // Under 150 ms (the queue) are left to hear: the mixer has passed the end.
        const double left = (0.5 * kRate - static_cast<double>(c.heard * kBlock) * c.rate) / c.rate;
        ASSERT_LT(left, static_cast<double>(kQueue));
        ASSERT_GT(left, 0.0);
        EXPECT_TRUE(h.playback->quiet());  // not heard yet: no end
        if (c.loop) {
            h.send(SetLoop{true});
            ASSERT_EQ(h.playback->next()["looping"], true);
            ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 2));
        }
        // From 100 ms after the end on, the start of the file again, or silence.
        const auto heard_to_end = static_cast<std::size_t>(left);
        std::vector<float> out;
        while (out.size() / 2 < heard_to_end + 4800 + 4800) {
            const std::vector<float> b = h.fake->pull(kBlock);
            out.insert(out.end(), b.begin(), b.end());
        }
        float after = 0;
        for (std::size_t f = heard_to_end + 4800; f < heard_to_end + 9600; ++f)
            after = std::max(after, std::abs(out[2 * f]));
        if (c.loop) {
            EXPECT_GT(after, 0.0f);
            if (c.rate == 1.0) {
                EXPECT_FLOAT_EQ(out[2 * (heard_to_end + 4800)], value_of(4800));
            }
            EXPECT_TRUE(h.playback->quiet());
        } else {
            EXPECT_EQ(after, 0.0f);
            EXPECT_EQ(h.playback->next()["state"], "ended");
        }
    }
}

// A looping region of 1000 frames after 1500 frames rendered at rate 1 (Direct) and 1.5
// (Varispeed): stepped back 700 frames, each is where it was 700 frames before.
TEST(MixerRewind, VoicesStepBackOverWhatTheyRendered) {
    struct Case {
        ReadMode mode;
        double rate;
    };
    for (const Case& c : {Case{ReadMode::Direct, 1.0}, Case{ReadMode::Varispeed, 1.5}}) {
        Mixer m = mixer_new(kRate, 1.0f);
        auto region = std::make_shared<dsp::ProcessedRegion>();
        region->samples.assign(2 * 1000, 0.25f);
        region->frames = region->end_frame = 1000;
        region->sample_rate = kRate;
        Voice v;
        v.audio.region = region;
        v.read_mode = c.mode;
        v.params.rate = c.rate;
        v.looping = true;
        v.gain = v.target = 1.0f;
        m.voices.push_back(std::move(v));
        std::vector<float> buf(2 * 800);
        mix_voices(m, buf.data(), 800, nullptr);
        const double at800 = m.voices[0].position;
        mix_voices(m, buf.data(), 700, nullptr);
        EXPECT_EQ(rewind_mixer(m, 700), 700u);
        EXPECT_NEAR(m.voices[0].position, at800, 1e-6);
        EXPECT_EQ(m.frames_rendered, 800u);
        EXPECT_FLOAT_EQ(m.voices[0].gain, 1.0f);
        // Stepped back past its start, a voice starts there again, from silence.
        EXPECT_EQ(rewind_mixer(m, 5000), 800u);
        EXPECT_DOUBLE_EQ(m.voices[0].position, 0.0);
        EXPECT_FLOAT_EQ(m.voices[0].gain, 0.0f);
    }
}

// A synthesiser note the engine did not keep ahead (note_rings.hpp) keeps the queue as it
// is.
TEST(MixerRewind, ANoteNotKeptAheadKeepsTheQueue) {
    Mixer m = mixer_new(kRate, 1.0f);
    m.notes.voices.push_back(
        synth::synth_voice_new(60, 4800, 1.0f, records::Preset::kKeys, kRate, 1));
    std::vector<float> buf(2 * 480);
    mix_voices(m, buf.data(), 480, nullptr);
    EXPECT_EQ(rewind_mixer(m, 480), 0u);
    EXPECT_EQ(m.frames_rendered, 480u);
}

}  // namespace
}  // namespace vesk::audio
