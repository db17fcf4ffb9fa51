// Changes to a stretched voice on a device with a deep queue whose replace writes its
// start at once (as the PulseAudio layer does): the sound never stops, the last change
// is the one that stays, and a change of rate moves nothing in the file.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "audio/output_stats.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::audio {
namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kQueue = 7200;  // 150 ms
constexpr std::size_t kBlock = 480;
constexpr std::size_t kWrite = 960;  // a replace writes 20 ms at once...
constexpr std::size_t kLead = 240;   // ...from 5 ms after what is heard

void wait_for_replacements(testing::EngineHarness& h, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.fake->queue_replacements() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(h.fake->queue_replacements(), n);
}

// Sign changes per frame of the left channel: 2 f / rate for a tone of f.
double crossing_rate(const std::vector<float>& out, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t f = from + 1; f < to; ++f)
        n += (out[2 * (f - 1)] < 0) != (out[2 * f] < 0) ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(to - from);
}

records::ProcessParams stretched(double rate, double semitones) {
    records::ProcessParams p;
    p.mode = records::Mode::kStretch;
    p.rate = rate;
    p.semitones = semitones;
    return p;
}

void start(testing::EngineHarness& h, const std::filesystem::path& file,
           const records::ProcessParams& p, double from, bool looping) {
    h.fake->set_queue_frames(kQueue);
    h.fake->set_replace_write(kWrite, kLead);
    h.send(testing::EngineHarness::play(file, 7, from, p, looping));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 1));
}

// A slider dragged over a looping pitch-shifted tone, a change after every 10 ms heard and
// faster than the feeds can be made: not one frame is silent, and once the hand stops
// the tone settles at the last pitch asked.
TEST(Restretch, ABurstOfPitchChangesNeverFallsSilentAndEndsOnTheLast) {
    test::TempDir dir;
    const auto file = dir / "tone.wav";
    test::write_wav(file, test::tone(440, 3.0, 0.5, kRate, 2), test::WavFormat::Float32);
    testing::EngineHarness h;
    ASSERT_NO_FATAL_FAILURE(start(h, file, stretched(1.0, 3), 0.0, true));
    // Heard as a device plays, a block every 10 ms.
    std::vector<float> out;
    auto next = std::chrono::steady_clock::now();
    const auto hear = [&](std::size_t blocks) {
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::vector<float> b = h.fake->pull(kBlock);
            out.insert(out.end(), b.begin(), b.end());
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    };
    hear(10);
    for (int i = 0; i < 40; ++i) {
        h.send(SetParams{stretched(1.0, i % 2 == 0 ? 2.0 : 5.0)});
        hear(1);
    }
    h.send(SetParams{stretched(1.0, -10)});
    hear(200);  // 2 s
    const std::size_t frames = out.size() / 2;
    std::size_t silent = 0;
    for (std::size_t f = kBlock; f < frames; ++f)  // from after its fade-in
        silent += out[2 * f] == 0.0f && out[2 * f + 1] == 0.0f ? 1 : 0;
    EXPECT_EQ(silent, 0u);
    // The last half second: 440 Hz ten semitones down.
    const double hz = crossing_rate(out, frames - kRate / 2, frames) * kRate / 2;
    EXPECT_NEAR(hz, 440 * std::pow(2.0, -10.0 / 12), 8.0);
}

// A flood of calls that change nothing (the loop switched on again and again, the same
// pitch sent again, as a page's resend does) makes no new sound and replaces nothing.
TEST(Restretch, CallsThatChangeNothingMakeNothing) {
    test::TempDir dir;
    const auto file = dir / "tone.wav";
    test::write_wav(file, test::tone(440, 2.0, 0.5, kRate, 2), test::WavFormat::Float32);
    testing::EngineHarness h;
    ASSERT_NO_FATAL_FAILURE(start(h, file, stretched(1.2, 3), 0.0, true));
    h.fake->pull(kBlock);
    const std::size_t replaced = h.fake->queue_replacements();
    for (int i = 0; i < 50; ++i) {
        h.send(SetLoop{true});
        h.send(SetParams{stretched(1.2, 3)});
        h.fake->pull(kBlock);
    }
    // Each answers with the play state (a batch's SetParams but the last are dropped).
    while (!h.playback->quiet())
        h.playback->drain();
    for (int i = 0; i < 20; ++i)
        h.fake->pull(kBlock);
    EXPECT_EQ(h.fake->queue_replacements(), replaced);
}

// A rate change whose replace of the queue comes 300 ms of sound late: the voice goes on
// from where it stands in the file where the new sound starts, so a burst in the file is
// heard where the rates before and after it place it, never shifted by the delay.
TEST(Restretch, ARateChangeMovesNothingInTheFileThoughTheReplaceIsLate) {
    constexpr double kBurstAt = 2.0;  // seconds of the file
    test::TempDir dir;
    const auto file = dir / "burst.wav";
    test::Audio a = test::tone(220, 4.0, 0.1, kRate, 2);
    const test::Audio burst = test::tone(1000, 0.02, 0.8, kRate, 2);
    std::copy(burst.samples.begin(), burst.samples.end(),
              a.samples.begin() + static_cast<std::ptrdiff_t>(2 * kBurstAt * kRate));
    test::write_wav(file, a, test::WavFormat::Float32);
    const std::pair<double, double> rates[] = {{0.8, 1.25}, {1.25, 0.8}, {1.5, 1.2}};
    for (const auto& [before, after] : rates) {
        SCOPED_TRACE(::testing::Message() << before << " to " << after);
        testing::EngineHarness h;
        ASSERT_NO_FATAL_FAILURE(start(h, file, stretched(before, 0), 0.5, false));
        std::vector<float> out;
        const auto hear = [&](std::size_t blocks) {
            for (std::size_t i = 0; i < blocks; ++i) {
                const std::vector<float> b = h.fake->pull(kBlock);
                out.insert(out.end(), b.begin(), b.end());
            }
        };
        hear(10);
        const double changed = 10.0 * kBlock;  // the frame heard at the change
        h.playback->hold_emits();
        h.send(SetParams{stretched(after, 0)});
        constexpr std::size_t kLateBlocks = 30;  // 300 ms heard before the engine goes on
        hear(kLateBlocks);
        h.playback->release();
        ASSERT_NO_FATAL_FAILURE(wait_for_replacements(h, 2));
        // The frame of the voice's sound where the new rate starts: later on a slow
        // machine, since its feed is made with a longer lead there.
        const std::uint64_t spliced_at = restretch_stats().last_splice_frame;
        hear(400);
        std::size_t heard_at = 0;
        for (std::size_t f = static_cast<std::size_t>(changed); f < out.size() / 2; ++f) {
            if (std::abs(out[2 * f]) > 0.45f) {
                heard_at = f;
                break;
            }
        }
        ASSERT_GT(heard_at, 0u) << "no burst heard";
        // The new rate starts at a frame s at or after the delayed replace; the file
        // position goes on from there, so the burst is heard at where(s).
        const double position = 0.5 * kRate + changed * before;
        const auto where = [&](double s) {
            return s + (kBurstAt * kRate - (position + (s - changed) * before)) / after;
        };
        const double replaced = changed + kLateBlocks * kBlock;
        // The voice's first frame among those heard, for s among them.
        std::size_t first_heard = 0;
        while (first_heard < out.size() / 2 && std::abs(out[2 * first_heard]) < 1e-4f)
            ++first_heard;
        const double s = static_cast<double>(first_heard + spliced_at);
        // A splice that came after the burst leaves it where the old rate places it.
        const double at_old_rate = changed + (kBurstAt * kRate - position) / before;
        const double expected = at_old_rate < s ? at_old_rate : where(s);
        const double tolerance = 0.015 * kRate;
        EXPECT_GE(s, replaced - tolerance) << "the new rate started before the replace";
        EXPECT_NEAR(static_cast<double>(heard_at), expected, tolerance)
            << "spliced " << s - replaced << " frames after the replace";
    }
}

}  // namespace
}  // namespace vesk::audio
