// Play to the first sound at the monitor of a private PulseAudio server's null sink, for
// 4-minute WAV, FLAC and MP3 files at the sink's 48 kHz, uncached (the file's time stamp
// moves on every round): the whole path of a play, the engine, the sound server's
// stream and its monitor included. Then a seek ahead of the decoded part: the file is
// played and paused at once, and the time runs from a seek to 3:00 and resume to the
// first sound. A replay of a file just heard (from the cache), and a pause to the last
// sound at the monitor. Last, plays right after a busy spell: a 4-minute file loops beside
// 16 busy threads for VESK_SPELL_SECONDS (default 30 s), the threads stop, and each play
// 2 s later is timed, with the stream's target latency and its raises during the spell.
// The server runs as a desktop's does (its main thread at nice -11).

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "audio/audio_engine.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "support/busy_threads.hpp"
#include "support/desktop_server.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/pulse_monitor.hpp"
#include "test_support/pulse_server.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace {

using namespace vesk;
using bench::BusyThreads;
using namespace std::chrono_literals;
namespace pulse = platform::pulse;

constexpr unsigned kRate = 48000;

std::filesystem::path long_file(const test::TempDir& dir, const std::string& ext) {
    const auto wav = dir / "noise.wav";
    if (!std::filesystem::exists(wav))
        test::write_wav(wav, test::noise(240.0, 0.5, kRate, 2), test::WavFormat::Pcm16);
    if (ext == "wav")
        return wav;
    const auto out = dir / ("noise." + ext);
    if (!std::filesystem::exists(out))
        test::ffmpeg_convert(
            wav, out,
            ext == "mp3" ? std::vector<std::string>{"-b:a", "192k"} : std::vector<std::string>{});
    return out;
}

void touch(const std::filesystem::path& file) {
    static std::int64_t ns = 0;
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ++ns}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Set by the engine's "paused" status.
struct PausedSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool paused = false;
    void note(std::string_view payload) {
        if (payload.find("\"paused\"") == std::string_view::npos)
            return;
        std::lock_guard lock(mu);
        paused = true;
        cv.notify_all();
    }
    void clear() {
        std::lock_guard lock(mu);
        paused = false;
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return paused; });
    }
};

// One server, engine and listener for the whole run.
struct Rig {
    std::shared_ptr<PausedSignal> paused = std::make_shared<PausedSignal>();
    std::unique_ptr<pulse::test::PulseServer> server;
    std::unique_ptr<pulse::test::MonitorListener> monitor;
    std::optional<audio::AudioEngineHandle> engine;
    test::TempDir dir;

    Rig() {
        auto s = pulse::test::PulseServer::start({"vesk_bench"});
        if (!s)
            return;
        server.reset(*s);
        bench::run_server_as_desktop(*server);
        monitor = pulse::test::MonitorListener::start("vesk_bench");
        auto h = audio::start_audio_engine(
            std::string("vesk_bench"), 0.8f,
            [paused = paused](std::string_view payload) { paused->note(payload); }, nullptr,
            audio::EngineEnvironment{pulse::make_pulse_output_device(), nullptr});
        if (h)
            engine = std::move(*h);
        // The output stream opens on the first play and stays open while plays follow.
        const auto warm = dir / "warm.wav";
        test::write_wav(warm, test::noise(0.5, 0.5, kRate, 2), test::WavFormat::Pcm16);
        audio::Play play;
        play.path = warm;
        play.id = 1;
        if (engine)
            audio::send_engine_command(*engine, play);
        std::this_thread::sleep_for(1s);
    }
    bool ready() const { return server && monitor && engine; }

    void stop() {
        audio::send_engine_command(*engine, audio::Stop{});
        std::this_thread::sleep_for(300ms);
        monitor->reset();
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void play_to_sound(benchmark::State& state, const std::string& ext) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    const auto file = long_file(r.dir, ext);
    std::int64_t id = 10;
    const auto from = pulse::pulse_stream_stats();
    for (auto _ : state) {
        touch(file);
        r.stop();
        audio::Play play;
        play.path = file;
        play.id = ++id;
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*r.engine, play);
        const auto heard = r.monitor->wait_for_sound(10s);
        if (!heard) {
            state.SkipWithError("no sound");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*heard - t0).count());
    }
    const auto to = pulse::pulse_stream_stats();
    state.counters["latency_ms"] = to.target_ms;
    state.counters["replacements_per_play"] =
        static_cast<double>(to.replacements - from.replacements)
        / static_cast<double>(state.iterations());
    r.stop();
}

void seek_to_sound(benchmark::State& state, const std::string& ext) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    const auto file = long_file(r.dir, ext);
    std::int64_t id = 1000;
    for (auto _ : state) {
        touch(file);
        r.stop();
        audio::Play play;
        play.path = file;
        play.id = ++id;
        r.paused->clear();
        audio::send_engine_command(*r.engine, play);
        audio::send_engine_command(*r.engine, audio::Pause{});
        r.paused->wait();
        // Paused in the same batch as the play, it sounded nothing (short: the decode
        // from the start must not reach 3:00 meanwhile).
        std::this_thread::sleep_for(30ms);
        r.monitor->reset();
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*r.engine, audio::Seek{180.0});
        audio::send_engine_command(*r.engine, audio::Resume{});
        const auto heard = r.monitor->wait_for_sound(10s);
        if (!heard) {
            state.SkipWithError("no sound");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*heard - t0).count());
    }
    r.stop();
}

// Plays the file once to its first sound, stops, and times the replay.
void replay_to_sound(benchmark::State& state, const std::string& ext) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    const auto file = long_file(r.dir, ext);
    std::int64_t id = 2000;
    for (auto _ : state) {
        touch(file);
        for (int round = 0; round < 2; ++round) {
            r.stop();
            audio::Play play;
            play.path = file;
            play.id = ++id;
            const auto t0 = std::chrono::steady_clock::now();
            audio::send_engine_command(*r.engine, play);
            const auto heard = r.monitor->wait_for_sound(10s);
            if (!heard) {
                state.SkipWithError("no sound");
                return;
            }
            if (round == 1)
                state.SetIterationTime(std::chrono::duration<double>(*heard - t0).count());
            std::this_thread::sleep_for(300ms);
        }
    }
    r.stop();
}

// From a pause to the arrival of the last monitor piece that held sound, the file having
// sounded for half a second.
void pause_to_silence(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    const auto file = long_file(r.dir, "wav");
    std::int64_t id = 3000;
    for (auto _ : state) {
        r.stop();
        audio::Play play;
        play.path = file;
        play.id = ++id;
        audio::send_engine_command(*r.engine, play);
        if (!r.monitor->wait_for_sound(10s)) {
            state.SkipWithError("no sound");
            return;
        }
        std::this_thread::sleep_for(500ms);
        (void)r.monitor->take();
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*r.engine, audio::Pause{});
        auto last_loud = t0;
        while (std::chrono::steady_clock::now() - t0 < 500ms) {
            std::this_thread::sleep_for(2ms);
            for (float v : r.monitor->take())
                if (std::abs(v) > 0.0001f) {
                    last_loud = std::chrono::steady_clock::now();
                    break;
                }
        }
        state.SetIterationTime(std::chrono::duration<double>(last_loud - t0).count());
    }
    r.stop();
}

void play_after_busy_spell(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready()) {
        state.SkipWithError("no private sound server");
        return;
    }
    const auto file = long_file(r.dir, "wav");
    const char* env = std::getenv("VESK_SPELL_SECONDS");
    const double spell = env && std::atof(env) > 0 ? std::atof(env) : 30.0;
    const auto before = pulse::pulse_stream_stats();
    {
        r.stop();
        audio::Play play;
        play.path = file;
        play.id = 4000;
        play.looping = true;
        audio::send_engine_command(*r.engine, play);
        BusyThreads busy(16);
        std::this_thread::sleep_for(std::chrono::duration<double>(spell));
    }
    const auto after_spell = pulse::pulse_stream_stats();
    std::this_thread::sleep_for(2s);
    const auto plays_from = pulse::pulse_stream_stats();
    std::int64_t id = 4000;
    for (auto _ : state) {
        touch(file);
        r.stop();
        audio::Play play;
        play.path = file;
        play.id = ++id;
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*r.engine, play);
        const auto heard = r.monitor->wait_for_sound(10s);
        if (!heard) {
            state.SkipWithError("no sound");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*heard - t0).count());
    }
    state.counters["spell_underflows"] =
        static_cast<double>(after_spell.underflows - before.underflows);
    state.counters["spell_raises"] = static_cast<double>(after_spell.raises - before.raises);
    state.counters["latency_ms_before_spell"] = before.target_ms;
    state.counters["latency_ms_after_spell"] = after_spell.target_ms;
    // Per play: the queues written again and their length (a play behind the queue
    // writes none).
    const auto plays_to = pulse::pulse_stream_stats();
    const double plays = static_cast<double>(state.iterations());
    state.counters["replacements_per_play"] =
        static_cast<double>(plays_to.replacements - plays_from.replacements) / plays;
    state.counters["replaced_ms_per_replacement"] =
        plays_to.replacements == plays_from.replacements
            ? 0.0
            : static_cast<double>(plays_to.replaced_frames - plays_from.replaced_frames) * 1000.0
                  / kRate / static_cast<double>(plays_to.replacements - plays_from.replacements);
    state.counters["latency_ms_at_end"] = pulse::pulse_stream_stats().target_ms;
    r.stop();
}

void BM_PlayWav(benchmark::State& s) {
    play_to_sound(s, "wav");
}
void BM_PlayFlac(benchmark::State& s) {
    play_to_sound(s, "flac");
}
void BM_PlayMp3(benchmark::State& s) {
    play_to_sound(s, "mp3");
}
void BM_SeekAheadWav(benchmark::State& s) {
    seek_to_sound(s, "wav");
}
void BM_SeekAheadFlac(benchmark::State& s) {
    seek_to_sound(s, "flac");
}
void BM_SeekAheadMp3(benchmark::State& s) {
    seek_to_sound(s, "mp3");
}
BENCHMARK(BM_PlayWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlayFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlayMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeekAheadWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeekAheadFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeekAheadMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_ReplayWav(benchmark::State& s) {
    replay_to_sound(s, "wav");
}
void BM_PauseToSilenceWav(benchmark::State& s) {
    pause_to_silence(s);
}
void BM_PlayWavAfterBusySpell(benchmark::State& s) {
    play_after_busy_spell(s);
}
BENCHMARK(BM_ReplayWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PauseToSilenceWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlayWavAfterBusySpell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
