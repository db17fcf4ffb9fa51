// The first play of a fresh output stream, heard at the monitor of a private PulseAudio
// server's null sink: how far into the file the first frame heard is. The file holds a
// counter (frame i is (8192 + i) / 32768, which the sink's 16 bits keep exactly), so the
// monitor's frame 200 after the first sound says which file frame was heard first. Each
// round is a fresh engine (a fresh start of the program) or, in the second benchmark, the
// same engine's stream closed and opened again (as after an idle spell or a device
// change). With VESK_BUSY_THREADS=n, n busy threads run throughout. Figures: the largest
// and mean offset in ms, and the rounds more than 5 ms in; the time is play to sound.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/audio_engine.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "support/busy_threads.hpp"
#include "support/desktop_server.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/pulse_monitor.hpp"
#include "test_support/pulse_server.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace vesk;
using namespace std::chrono_literals;
namespace pulse = platform::pulse;

constexpr unsigned kRate = 48000;
constexpr float kFloor = 8192.0f / 32768.0f;
constexpr std::size_t kFrames = 20000;
constexpr std::size_t kAfterFadeIn = 200;  // the voice fades in over 96 frames

struct Rig {
    std::unique_ptr<pulse::test::PulseServer> server;
    std::unique_ptr<pulse::test::MonitorListener> monitor;
    std::unique_ptr<bench::BusyThreads> busy;
    test::TempDir dir;
    std::filesystem::path file;

    Rig() {
        auto s = pulse::test::PulseServer::start({"vesk_first"});
        if (!s)
            return;
        server.reset(*s);
        bench::run_server_as_desktop(*server);
        monitor = pulse::test::MonitorListener::start("vesk_first");
        test::Audio a;
        a.channels = 2;
        a.sample_rate = kRate;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const float v = kFloor + static_cast<float>(i) / 32768.0f;
            a.samples.push_back(v);
            a.samples.push_back(v);
        }
        file = dir / "counter.wav";
        test::write_wav(file, a, test::WavFormat::Float32);
        if (const char* n = std::getenv("VESK_BUSY_THREADS"); n && std::atoi(n) > 0)
            busy = std::make_unique<bench::BusyThreads>(std::atoi(n));
    }
    bool ready() const { return server && monitor; }
};

std::optional<audio::AudioEngineHandle> start_engine();
std::optional<std::pair<long, double>> play_and_hear(Rig& r, audio::AudioEngineHandle& engine,
                                                     std::int64_t id);

// A server just started takes its first streams slowly; the rounds are plays on one
// that has played before, as a desktop's has.
Rig& rig() {
    static Rig r;
    static const bool warm = [] {
        if (!r.ready())
            return false;
        auto engine = start_engine();
        return engine && play_and_hear(r, *engine, 1000000).has_value();
    }();
    (void)warm;
    return r;
}

std::optional<audio::AudioEngineHandle> start_engine() {
    auto h = audio::start_audio_engine(
        std::string("vesk_first"), 1.0f, nullptr, nullptr,
        audio::EngineEnvironment{pulse::make_pulse_output_device(), nullptr});
    if (!h)
        return std::nullopt;
    return std::move(*h);
}

// Plays the counter and returns the file frame heard first (none when nothing came) and
// the time from the play to the first sound.
std::optional<std::pair<long, double>> play_and_hear(Rig& r, audio::AudioEngineHandle& engine,
                                                     std::int64_t id) {
    r.monitor->reset();
    audio::Play play;
    play.path = r.file;
    play.id = id;
    const auto t0 = std::chrono::steady_clock::now();
    audio::send_engine_command(engine, play);
    const auto heard = r.monitor->wait_for_sound(10s);
    if (!heard)
        return std::nullopt;
    std::this_thread::sleep_for(100ms);
    const std::vector<float> got = r.monitor->take();
    const auto first = std::find_if(got.begin(), got.end(), [](float v) { return v != 0; });
    const auto at = static_cast<std::size_t>(first - got.begin()) + kAfterFadeIn;
    if (at >= got.size())
        return std::nullopt;
    const long frame = std::lround((got[at] - kFloor) * 32768.0f) - long{kAfterFadeIn};
    audio::send_engine_command(engine, audio::Stop{});
    std::this_thread::sleep_for(300ms);
    return std::make_pair(frame, std::chrono::duration<double>(*heard - t0).count());
}

struct Offsets {
    std::vector<long> frames;
    std::vector<double> seconds;  // play to sound
    void add(const std::pair<long, double>& got) {
        frames.push_back(got.first);
        seconds.push_back(got.second);
    }
    void report(benchmark::State& state) const {
        if (frames.empty())
            return;
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        state.counters["to_sound_ms_median"] = s[s.size() / 2] * 1000.0;
        state.counters["to_sound_ms_max"] = s.back() * 1000.0;
        long worst = 0;
        double sum = 0;
        int late = 0;
        for (long f : frames) {
            worst = std::max(worst, std::abs(f));
            sum += static_cast<double>(std::abs(f));
            late += std::abs(f) > static_cast<long>(kRate / 200) ? 1 : 0;
        }
        state.counters["offset_ms_max"] = static_cast<double>(worst) * 1000.0 / kRate;
        state.counters["offset_ms_mean"] =
            sum / static_cast<double>(frames.size()) * 1000.0 / kRate;
        state.counters["rounds_over_5ms"] = late;
        state.counters["rounds"] = static_cast<double>(frames.size());
    }
};

void BM_FirstPlayOfAFreshStart(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    Offsets offsets;
    std::int64_t id = 0;
    for (auto _ : state) {
        auto engine = start_engine();
        if (!engine) {
            state.SkipWithError("no engine");
            return;
        }
        const auto got = play_and_hear(r, *engine, ++id);
        if (!got) {
            state.SkipWithError("no sound");
            return;
        }
        offsets.add(*got);
        state.SetIterationTime(got->second);
    }
    offsets.report(state);
}

void BM_FirstPlayOfAReopenedStream(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    auto engine = start_engine();
    if (!engine) {
        state.SkipWithError("no engine");
        return;
    }
    Offsets offsets;
    std::int64_t id = 100;
    (void)play_and_hear(r, *engine, ++id);  // the first stream
    for (auto _ : state) {
        // The stream is closed, as after an idle spell; the play opens it again.
        audio::send_engine_command(*engine, audio::SetOutputDevice{std::string("vesk_first")});
        std::this_thread::sleep_for(200ms);
        const auto got = play_and_hear(r, *engine, ++id);
        if (!got) {
            state.SkipWithError("no sound");
            return;
        }
        offsets.add(*got);
        state.SetIterationTime(got->second);
    }
    offsets.report(state);
}

BENCHMARK(BM_FirstPlayOfAFreshStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);
BENCHMARK(BM_FirstPlayOfAReopenedStream)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
