// A MIDI file played through the drum kit on a private PulseAudio null sink and recorded
// back from its monitor: the hits' level and their onsets at the notes' times.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_engine.hpp"
#include "dsp/loaded_audio.hpp"
#include "midi/midi_writer.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/pulse_server.hpp"

namespace vesk::platform::pulse {
namespace {

using namespace std::chrono_literals;

TEST(PulseMidi, AMidiFileThroughTheKitIsHeardAtItsNoteTimes) {
    auto started = test::PulseServer::start({"vesk_m"});
    if (!started)
        GTEST_SKIP() << "pulseaudio could not start";
    std::unique_ptr<test::PulseServer> server(*started);
    const auto dir = server->dir().path();

    // Kicks on beats 0, 1 and 1.5 of a looping 4-beat bar at 120 BPM: onsets 0.5, 0.25
    // and 1.25 s apart.
    const records::SeqNote notes[] = {
        {36, 0, 0.25, 1.0f}, {36, 1, 0.25, 1.0f}, {36, 1.5, 0.25, 1.0f}};
    const auto bytes = midi::write_midi_file(notes, 4, 120, "Kicks");
    const auto mid = dir / "kicks.mid";
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const auto kick = dir / "kick.wav";
    vesk::test::write_wav(kick, vesk::test::tone(1000, 0.05, 0.8, 48000, 2),
                          vesk::test::WavFormat::Float32);

    std::mutex mu;
    std::condition_variable cv;
    bool playing = false;
    auto handle = audio::start_audio_engine(
        std::string("vesk_m"), 1.0f,
        [&](std::string_view payload) {
            std::lock_guard lock(mu);
            playing = playing || payload.find("\"playing\"") != std::string_view::npos;
            cv.notify_all();
        },
        nullptr, audio::EngineEnvironment{make_pulse_output_device(), nullptr});
    ASSERT_TRUE(handle);
    audio::Play play;
    play.path = mid;
    play.id = 2;
    play.looping = true;
    play.kit = audio::PlayKit{{{records::DrumRole::kKick, kick}}, "Drums"};
    audio::send_engine_command(*handle, play);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return playing; }));
    }

    const auto rec = dir / "rec.wav";
    server->tool({"timeout", "7", "parecord", "--device=vesk_m.monitor", "--file-format=wav",
                  "--format=float32le", "--rate=48000", "--channels=1", rec.string()});
    audio::send_engine_command(*handle, audio::Stop{});
    auto got = dsp::load_audio_resampled(rec, false, 0);
    ASSERT_TRUE(got) << got.error().message;
    const auto& s = got->samples;
    const std::size_t frames = s.size() / 2;
    ASSERT_GT(frames, 48000u * 4);

    // After the record stream's slow start: the hits' peak, and where each hit begins
    // (the first loud frame after 100 ms of quiet).
    float peak = 0;
    std::vector<double> onsets;
    std::size_t quiet = 0;
    for (std::size_t i = 48000; i < frames; ++i) {
        const float v = std::abs(s[2 * i]);
        peak = std::max(peak, v);
        if (v > 0.1f) {
            if (quiet >= 4800)
                onsets.push_back(static_cast<double>(i) / 48000.0);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    EXPECT_NEAR(peak, 0.5f, 0.05f);  // each kit sample is brought to a peak of 0.5
    ASSERT_GE(onsets.size(), 5u);
    // Gaps between onsets: 0.5, 0.25 and 1.25 s. A dropout on a loaded machine may
    // stretch one gap, so most, not all, must match.
    std::size_t matching = 0, halves = 0, quarters = 0, longs = 0;
    for (std::size_t k = 1; k < onsets.size(); ++k) {
        const double gap = onsets[k] - onsets[k - 1];
        halves += std::abs(gap - 0.5) < 0.005;
        quarters += std::abs(gap - 0.25) < 0.005;
        longs += std::abs(gap - 1.25) < 0.005;
    }
    matching = halves + quarters + longs;
    EXPECT_GE(matching * 5, (onsets.size() - 1) * 4) << matching << " of " << onsets.size() - 1;
    EXPECT_GT(halves, 0u);
    EXPECT_GT(quarters, 0u);
    EXPECT_GT(longs, 0u);
}

}  // namespace
}  // namespace vesk::platform::pulse
