// Against a private PulseAudio server with null sinks: the device list, a tone played
// through the engine and recorded back from the sink's monitor, device loss, the target
// latency of a stream that runs dry, and a queue written again after a change.

#include "platform/pulse/pulse_output_device.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_engine.hpp"
#include "base/clock.hpp"
#include "dsp/loaded_audio.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/pulse_monitor.hpp"
#include "test_support/pulse_server.hpp"
#include "test_support/tools.hpp"

namespace vesk::platform::pulse {
namespace {

using namespace std::chrono_literals;

struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> list;
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] {
            for (const auto& e : list)
                if (e.find(needle) != std::string::npos)
                    return true;
            return false;
        });
    }
};

class PulseTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto s = test::PulseServer::start({"vesk_a", "vesk_b"});
        if (s)
            server_ = *s;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_)
            GTEST_SKIP() << "pulseaudio could not start";
    }
    static test::PulseServer* server_;
};
test::PulseServer* PulseTest::server_ = nullptr;

TEST_F(PulseTest, ListsSinksByNameWithTheirRate) {
    auto layer = make_pulse_output_device();
    auto devices = layer->output_devices();
    ASSERT_TRUE(devices) << devices.error().message;
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].name, "vesk_a");
    EXPECT_EQ((*devices)[1].name, "vesk_b");
    EXPECT_FALSE((*devices)[0].description.empty());
    EXPECT_TRUE(layer->default_output_device().has_value());
    auto config = layer->default_output_config("vesk_b");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->channels, 2u);
    EXPECT_FALSE(layer->default_output_config("nope"));
}

TEST_F(PulseTest, PlaysAToneAndReportsALostDevice) {
    const auto wav = server_->dir().path() / "tone.wav";
    vesk::test::write_wav(wav, vesk::test::tone(1000, 4.0, 0.5, 48000, 2),
                          vesk::test::WavFormat::Float32);
    Events events;
    auto handle = audio::start_audio_engine(
        std::string("vesk_a"), 1.0f,
        [&](std::string_view payload) {
            std::lock_guard lock(events.mu);
            events.list.emplace_back(payload);
            events.cv.notify_all();
        },
        nullptr, audio::EngineEnvironment{make_pulse_output_device(), nullptr});
    ASSERT_TRUE(handle);
    audio::Play play;
    play.path = wav;
    play.id = 9;
    play.looping = true;
    audio::send_engine_command(*handle, play);
    ASSERT_TRUE(events.wait_for("\"playing\"", 5s));

    const auto rec = server_->dir().path() / "rec.wav";
    std::string out;
    server_->tool({"timeout", "5", "parecord", "--device=vesk_a.monitor", "--file-format=wav",
                   "--format=float32le", "--rate=48000", "--channels=1", rec.string()},
                  &out);
    auto got = dsp::load_audio_resampled(rec, false, 0);
    ASSERT_TRUE(got) << got.error().message << out;
    const auto& s = got->samples;
    const std::size_t frames = s.size() / 2;
    ASSERT_GT(frames, 48000u / 2);
    // Level and frequency over the second half (the new record stream starts slowly).
    // The frequency is the median spacing of upward zero crossings, so a dropout on a
    // loaded machine (a gap of silence in the monitor) does not skew it.
    double sum = 0;
    std::size_t n = 0, previous = 0;
    std::vector<std::size_t> periods;
    for (std::size_t i = frames / 2; i < frames - 2400; ++i, ++n) {
        sum += static_cast<double>(s[2 * i]) * s[2 * i];
        if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
            if (previous != 0)
                periods.push_back(i - previous);
            previous = i;
        }
    }
    const double rms = std::sqrt(sum / static_cast<double>(n));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.03);
    ASSERT_GT(periods.size(), 10u);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    const double hz = 48000.0 / static_cast<double>(periods[periods.size() / 2]);
    EXPECT_NEAR(hz, 1000.0, 10.0);

    // The sink goes away while the tone plays: the stream fails and "stopped" follows.
    const auto module = server_->sink_module("vesk_a");
    ASSERT_TRUE(module);
    ASSERT_TRUE(server_->tool({"pactl", "unload-module", *module}));
    EXPECT_TRUE(events.wait_for("\"stopped\"", 5s));
}

// The stats once `done` holds, or as they are after 10 s.
template <typename Done>
PulseStreamStats stats_once(Done done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    PulseStreamStats s = pulse_stream_stats();
    while (!done(s) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        s = pulse_stream_stats();
    }
    return s;
}

// A stream whose thread stalls 200 ms runs dry: its target rises from 30 ms a step, the
// device's next stream starts there, and quiet minutes (on the device's clock) bring it
// back to 30 ms. (A busy machine may add underflows of its own: each quiet minute still
// lowers a step.)
TEST_F(PulseTest, AStreamThatRunsDryGetsALongerBufferUntilQuietMinutes) {
    base::FakeClock clock;
    auto layer = make_pulse_output_device(clock);
    auto config = layer->default_output_config("vesk_b");
    ASSERT_TRUE(config);
    std::atomic<int> blocks{0};
    std::atomic<bool> stall{false};
    const auto feed = [&](void* buffer, std::size_t samples, bool) {
        std::fill_n(static_cast<float*>(buffer), samples, 0.25f);
        ++blocks;
        if (stall.exchange(false))
            std::this_thread::sleep_for(200ms);
        return audio::Filled::Kept;  // kept short, by the latency steps
    };
    const auto before = pulse_stream_stats();
    {
        auto stream = layer->build_output_stream("vesk_b", *config, feed, nullptr, nullptr);
        ASSERT_TRUE(stream);
        ASSERT_TRUE((*stream)->start());
        // Ready before it plays: it cannot have run dry yet.
        EXPECT_EQ(pulse_stream_stats().target_ms, 30u);
        stats_once([&](const PulseStreamStats&) { return blocks > 20; });
        stall = true;
        const auto raised = stats_once([&](const PulseStreamStats& s) {
            return s.raises > before.raises && s.target_ms > 30;
        });
        EXPECT_GT(raised.underflows, before.underflows);
        EXPECT_GT(raised.raises, before.raises);
        EXPECT_GE(raised.target_ms, 60u);
    }
    auto stream = layer->build_output_stream("vesk_b", *config, feed, nullptr, nullptr);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    EXPECT_GE(pulse_stream_stats().target_ms, 60u);
    const auto lowered = stats_once([&](const PulseStreamStats& s) {
        clock.advance(60s);
        return s.lowerings > before.lowerings && s.target_ms == 30;
    });
    EXPECT_GT(lowered.lowerings, before.lowerings);
    EXPECT_EQ(lowered.target_ms, 30u);
}

// Dominant frequency of each loud 100 ms window of a recording (left channel), by the
// median spacing of upward zero crossings; quiet windows are left out.
std::vector<double> loud_window_hz(const std::vector<float>& s) {
    std::vector<double> out;
    const std::size_t frames = s.size() / 2, w = 4800;
    for (std::size_t at = 1; at + w <= frames; at += w) {
        double sum = 0;
        std::vector<std::size_t> periods;
        std::size_t previous = 0;
        for (std::size_t i = at; i < at + w; ++i) {
            sum += static_cast<double>(s[2 * i]) * s[2 * i];
            if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
                if (previous != 0)
                    periods.push_back(i - previous);
                previous = i;
            }
        }
        if (std::sqrt(sum / w) < 0.1 || periods.size() < 5)
            continue;
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        out.push_back(48000.0 / static_cast<double>(periods[periods.size() / 2]));
    }
    return out;
}

// A stream queues deeply while its feed says what it wrote can be replaced, and only the
// short queue of the latency steps once it says not: the queue drains to that depth.
TEST_F(PulseTest, TheQueueIsDeepOnlyWhileWhatItHoldsCanBeReplaced) {
    base::FakeClock clock;  // no quiet minutes: the short queue stays at its step
    auto layer = make_pulse_output_device(clock);
    auto config = layer->default_output_config("vesk_b");
    ASSERT_TRUE(config);
    std::atomic<audio::Filled> kind{audio::Filled::Replaceable};
    const auto feed = [&](void* buffer, std::size_t samples, bool) {
        std::fill_n(static_cast<float*>(buffer), samples, 0.25f);
        return kind.load();
    };
    auto stream = layer->build_output_stream("vesk_b", *config, feed, nullptr, nullptr);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    const auto deep = stats_once([](const PulseStreamStats& s) { return s.queued_ms >= 450; });
    EXPECT_GE(deep.queued_ms, 450u);
    EXPECT_LE(deep.queued_ms, 600u);
    kind = audio::Filled::Kept;
    // Down to the step the short queue stands at (a busy machine may have raised it).
    const auto shallow =
        stats_once([](const PulseStreamStats& s) { return s.queued_ms <= s.target_ms + 15; });
    EXPECT_LE(shallow.queued_ms, shallow.target_ms + 15);
}

// A minute-long FLAC sounds from its first decoded buffer; a second, uncached copy is
// played and at once sent to 52 s, far ahead of what has been decoded: the status stands
// exactly there, and the monitor carries the tone of that part.
TEST_F(PulseTest, LongFileSoundsWhileDecodingAndSeeksAhead) {
    const auto& dir = server_->dir();
    auto a = vesk::test::tone(500, 50.0, 0.5, 48000, 2);
    const auto b = vesk::test::tone(2000, 10.0, 0.5, 48000, 2);
    a.samples.insert(a.samples.end(), b.samples.begin(), b.samples.end());
    const auto wav = dir.path() / "long.wav", first = dir.path() / "first.flac",
               second = dir.path() / "second.flac";
    vesk::test::write_wav(wav, a, vesk::test::WavFormat::Pcm16);
    ASSERT_TRUE(vesk::test::ffmpeg_convert(wav, first));
    ASSERT_TRUE(vesk::test::ffmpeg_convert(wav, second));

    Events events;
    auto handle = audio::start_audio_engine(
        std::string("vesk_b"), 1.0f,
        [&](std::string_view payload) {
            std::lock_guard lock(events.mu);
            events.list.emplace_back(payload);
            events.cv.notify_all();
        },
        nullptr, audio::EngineEnvironment{make_pulse_output_device(), nullptr});
    ASSERT_TRUE(handle);

    // The recording runs before the first Play, so its first sound is on it.
    const auto rec = dir.path() / "long_rec.wav";
    std::string out;
    std::thread recorder([&] {
        server_->tool({"timeout", "7", "parecord", "--device=vesk_b.monitor", "--file-format=wav",
                       "--format=float32le", "--rate=48000", "--channels=1", rec.string()},
                      &out);
    });
    std::this_thread::sleep_for(2s);
    audio::Play play;
    play.path = first;
    play.id = 1;
    audio::send_engine_command(*handle, play);
    ASSERT_TRUE(events.wait_for("\"id\":1", 5s));
    std::this_thread::sleep_for(2s);
    play.path = second;
    play.id = 2;
    audio::send_engine_command(*handle, play);
    audio::send_engine_command(*handle, audio::Seek{52.0});
    ASSERT_TRUE(events.wait_for("\"timeline\":52.0,\"length\"", 5s));
    recorder.join();

    auto got = dsp::load_audio_resampled(rec, false, 0);
    ASSERT_TRUE(got) << got.error().message << out;
    const auto hz = loud_window_hz(got->samples);
    ASSERT_GE(hz.size(), 4u) << out;
    EXPECT_NEAR(hz.front(), 500.0, 10.0);
    EXPECT_NEAR(hz.back(), 2000.0, 40.0);
}

// Four-minute files, fresh, whose last minute holds another tone: an MP3 played from
// 3 minutes on, and a FLAC playing from 30 s sent to 3:20, sound that last minute's
// tone (decoded from there, not after the minutes before it), and the status stands
// exactly at the start and at the seek.
TEST_F(PulseTest, PlayAndSeekFarIntoAFreshLongFileSoundThere) {
    const auto& dir = server_->dir();
    auto a = vesk::test::tone(500, 180.0, 0.5, 48000, 2);
    const auto b = vesk::test::tone(2000, 60.0, 0.5, 48000, 2);
    a.samples.insert(a.samples.end(), b.samples.begin(), b.samples.end());
    const auto wav = dir.path() / "four.wav", mp3 = dir.path() / "four.mp3",
               flac = dir.path() / "four.flac", warm = dir.path() / "warm.wav";
    vesk::test::write_wav(wav, a, vesk::test::WavFormat::Pcm16);
    ASSERT_TRUE(vesk::test::ffmpeg_convert(wav, mp3, {"-b:a", "128k"}));
    ASSERT_TRUE(vesk::test::ffmpeg_convert(wav, flac));
    vesk::test::write_wav(warm, vesk::test::tone(1000, 0.5, 0.5, 48000, 2),
                          vesk::test::WavFormat::Pcm16);

    Events events;
    auto handle = audio::start_audio_engine(
        std::string("vesk_b"), 1.0f,
        [&](std::string_view payload) {
            std::lock_guard lock(events.mu);
            events.list.emplace_back(payload);
            events.cv.notify_all();
        },
        nullptr, audio::EngineEnvironment{make_pulse_output_device(), nullptr});
    ASSERT_TRUE(handle);
    auto monitor = test::MonitorListener::start("vesk_b");
    ASSERT_TRUE(monitor);
    // The output stream is opened and heard first: a new one can take seconds to start.
    audio::Play play;
    play.path = warm;
    play.id = 1;
    audio::send_engine_command(*handle, play);
    ASSERT_TRUE(monitor->wait_for_sound(20s));
    ASSERT_TRUE(events.wait_for("\"ended\"", 5s));
    std::this_thread::sleep_for(300ms);
    monitor->reset();

    play.path = mp3;
    play.id = 2;
    play.start = 180.0;
    audio::send_engine_command(*handle, play);
    ASSERT_TRUE(events.wait_for("\"timeline\":180.0,\"length\"", 5s));
    std::this_thread::sleep_for(1s);
    play.path = flac;
    play.id = 3;
    play.start = 30.0;
    audio::send_engine_command(*handle, play);
    ASSERT_TRUE(events.wait_for("\"timeline\":30.0,\"length\"", 5s));
    std::this_thread::sleep_for(500ms);
    audio::send_engine_command(*handle, audio::Seek{200.0});
    ASSERT_TRUE(events.wait_for("\"timeline\":200.0,\"length\"", 5s));
    std::this_thread::sleep_for(1s);

    // The tones in order: the MP3's last minute, the FLAC's first, its last (a window
    // across a change of tone, which holds neither, is left out).
    const std::vector<float> mono = monitor->take();
    std::vector<float> stereo(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    std::vector<int> runs;
    for (const double f : loud_window_hz(stereo)) {
        const int tone = std::abs(f - 2000.0) < 40.0 ? 2000 : std::abs(f - 500.0) < 10.0 ? 500 : 0;
        if (tone != 0 && (runs.empty() || runs.back() != tone))
            runs.push_back(tone);
    }
    EXPECT_EQ(runs, (std::vector<int>{2000, 500, 2000}));
}

// The stream plays a frame counter (left, in steps the sink's 16 bits keep exactly) and a
// mark of what the source is (right: 0.25, then 0.5 once changed). Replacing the queue
// steps the counter back as far as the stream asks: at the monitor the change is heard
// ahead of the end of the old queue, the counter runs on without a frame repeated, and
// nothing of the old queue follows the change.
TEST_F(PulseTest, AReplacedQueueIsHeardFromJustAfterTheFrameBeingHeard) {
    constexpr std::uint32_t kCount = 20000;  // the counter runs 1..kCount
    auto layer = make_pulse_output_device();
    auto config = layer->default_output_config("vesk_b");
    ASSERT_TRUE(config);
    ASSERT_EQ(config->channels, 2u);
    std::atomic<std::uint64_t> next{0};
    std::atomic<float> mark{0.25f};
    std::atomic<std::uint64_t> replaced_from{0};
    const auto feed = [&](void* buffer, std::size_t samples, bool) {
        auto* out = static_cast<float*>(buffer);
        for (std::size_t i = 0; i + 1 < samples; i += 2) {
            const std::uint64_t n = next++;
            out[i] = static_cast<float>(n % kCount + 1) / 32768.0f;
            out[i + 1] = mark.load();
        }
        return audio::Filled::Replaceable;
    };
    const auto rewind = [&](std::size_t frames) {
        next -= frames;
        replaced_from = next.load();
        mark = 0.5f;
        return frames;
    };
    auto stream = layer->build_output_stream("vesk_b", *config, feed, rewind, nullptr);
    ASSERT_TRUE(stream);
    const auto rec = server_->dir().path() / "replaced.wav";
    std::thread recorder([&] {
        server_->tool({"timeout", "4", "parecord", "--device=vesk_b.monitor", "--file-format=wav",
                       "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20",
                       rec.string()});
    });
    ASSERT_TRUE((*stream)->start());
    // A second of sound written (a sink of a server just started may take a moment to
    // begin playing).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (next.load() < 48000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::uint64_t written = next.load();
    (*stream)->replace_queued();
    recorder.join();
    stream->reset();
    const std::uint64_t from = replaced_from.load();
    ASSERT_GT(from, 0u) << "nothing was replaced";
    // What the stream held past the frame being heard, less the lead of 5 ms.
    EXPECT_GE(written - from, 480u);

    auto got = dsp::load_audio_resampled(rec, false, 0);
    ASSERT_TRUE(got) << got.error().message;
    const auto& s = got->samples;
    std::optional<std::uint32_t> last;
    bool changed = false;
    std::size_t compared = 0;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == 0.0f && s[i + 1] == 0.0f)
            continue;  // a gap (the record stream's start, or a busy machine's underrun)
        const auto count = static_cast<std::uint32_t>(std::lround(s[i] * 32768.0f));
        if (last) {
            // Never a frame again: the new frames line up with what they replace. (A
            // busy machine's underrun may drop frames that came late: a skip ahead.)
            const std::uint32_t ahead = (count + kCount - *last - 1) % kCount;
            ASSERT_LT(ahead, kCount / 2) << "frame " << i / 2 << " repeats";
            ++compared;
        }
        last = count;
        if (s[i + 1] == 0.5f && !changed) {
            // From the frame asked for on, or a little later when the sink had played
            // past it before the new frames came; before the old queue's end in any case.
            changed = true;
            const std::uint64_t late = (count + kCount - 1 - from % kCount) % kCount;
            EXPECT_LT(late, written - from) << "asked from " << from << ", written " << written;
        } else {
            ASSERT_EQ(s[i + 1], changed ? 0.5f : 0.25f) << "frame " << i / 2;
        }
    }
    EXPECT_TRUE(changed);
    EXPECT_GT(compared, 48000u);
}

// Fresh streams, each played on at once after it starts (as a first play is) or a little
// later: the play, a counter from 0 (in steps the sink's 16 bits keep exactly, above a
// floor), starts at the frame the stream asks for next and, as the mixer's voices do,
// where a replace steps back to when that is before it. The monitor hears it from 0,
// however far the server's clock lags what the sink has taken while the stream starts.
TEST_F(PulseTest, APlayOnAFreshStreamIsHeardFromItsFirstFrame) {
    constexpr float kFloor = 8192.0f / 32768.0f;
    constexpr std::uint64_t kCount = 12000;
    auto layer = make_pulse_output_device();
    auto config = layer->default_output_config("vesk_b");
    ASSERT_TRUE(config);
    ASSERT_EQ(config->channels, 2u);
    auto monitor = test::MonitorListener::start("vesk_b");
    ASSERT_TRUE(monitor);
    std::vector<long> offsets;
    for (int round = 0; round < 12; ++round) {
        std::mutex mu;
        std::uint64_t pos = 0;              // the source's next frame
        std::optional<std::uint64_t> play;  // the frame the play starts at
        const auto feed = [&](void* buffer, std::size_t samples, bool) {
            std::lock_guard lock(mu);
            auto* out = static_cast<float*>(buffer);
            for (std::size_t i = 0; i + 1 < samples; i += 2, ++pos) {
                const bool sounds = play && pos >= *play && pos - *play < kCount;
                out[i] = out[i + 1] =
                    sounds ? kFloor + static_cast<float>(pos - *play) / 32768.0f : 0.0f;
            }
            return audio::Filled::Replaceable;
        };
        const auto rewind = [&](std::size_t frames) {
            std::lock_guard lock(mu);
            pos -= frames;
            if (play && *play > pos)
                play = pos;
            return frames;
        };
        auto stream = layer->build_output_stream("vesk_b", *config, feed, rewind, nullptr);
        ASSERT_TRUE(stream);
        std::this_thread::sleep_for(100ms);
        monitor->reset();
        ASSERT_TRUE((*stream)->start());
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 15));
        {
            std::lock_guard lock(mu);
            play = pos;
        }
        (*stream)->replace_queued();
        ASSERT_TRUE(monitor->wait_for_sound(5s)) << "round " << round;
        std::this_thread::sleep_for(400ms);
        stream->reset();
        const std::vector<float> heard = monitor->take();
        const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
        ASSERT_NE(first, heard.end());
        offsets.push_back(std::lround((*first - kFloor) * 32768.0f));
    }
    EXPECT_EQ(offsets, std::vector<long>(12, 0));
}

}  // namespace
}  // namespace vesk::platform::pulse
