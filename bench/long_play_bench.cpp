// Play to the first non-silent frame of a 4-minute file at the fake device (48 kHz),
// uncached: the file's time stamp moves on every round. WAV, FLAC and MP3 at the
// device's rate and a 44.1 kHz WAV (converted as it decodes) start from their first
// decoded buffer. Then a seek ahead of the decoded part: the file is played and paused
// at once, and the time runs from a seek to 3:00 and resume to the first sound. Last,
// replays of the decoded WAV from the cache, as it is, with gain and fades, reversed
// and normalised. Run it beside other work to see a busy machine.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace {

using namespace vesk;

std::filesystem::path long_file(const test::TempDir& dir, const std::string& ext, unsigned rate) {
    const auto wav = dir / ("long" + std::to_string(rate) + ".wav");
    if (!std::filesystem::exists(wav))
        test::write_wav(wav, test::noise(240.0, 0.5, rate, 2), test::WavFormat::Pcm16);
    if (ext == "wav")
        return wav;
    const auto out = dir / ("long" + std::to_string(rate) + "." + ext);
    test::ffmpeg_convert(
        wav, out,
        ext == "mp3" ? std::vector<std::string>{"-b:a", "192k"} : std::vector<std::string>{});
    return out;
}

// Set by the engine's "playback" statuses: the last state it reported.
struct StatusSignal {
    std::mutex mu;
    std::condition_variable cv;
    std::string last;
    void note(std::string_view payload) {
        for (const char* s : {"playing", "paused", "stopped"})
            if (payload.find(std::string("\"") + s + "\"") != std::string_view::npos) {
                std::lock_guard lock(mu);
                last = s;
                cv.notify_all();
            }
    }
    void clear() {
        std::lock_guard lock(mu);
        last.clear();
    }
    void wait(const std::string& state) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return last == state; });
    }
};

// The engine on the fake device (48 kHz), pulled by hand.
struct Engine {
    std::shared_ptr<audio::FakeOutputDevice> fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    std::shared_ptr<StatusSignal> status = std::make_shared<StatusSignal>();
    audio::AudioEngineHandle handle = *audio::start_audio_engine(
        std::nullopt, 0.8f, [s = status](std::string_view payload) { s->note(payload); }, nullptr,
        audio::EngineEnvironment{fake, nullptr});

    void send(audio::EngineCommand c) { audio::send_engine_command(handle, std::move(c)); }

    // Pulls until a frame sounds.
    void pull_to_sound() {
        for (bool heard = false; !heard;) {
            const auto out = fake->pull(64);
            for (float v : out)
                heard = heard || v != 0.0f;
        }
    }

    // Seconds from sending `commands` to the first sounding frame.
    double time_to_sound(std::vector<audio::EngineCommand> commands) {
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& c : commands)
            send(std::move(c));
        pull_to_sound();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // Stops what plays and pulls its fade-out, so the next round hears only its own play.
    void stop() {
        status->clear();
        send(audio::Stop{});
        status->wait("stopped");
        // A block may be silent while the engine holds the mixer: the fade is over once
        // many in a row are.
        for (int silent = 0; silent < 8;) {
            bool quiet = true;
            for (float v : fake->pull(1024))
                quiet = quiet && v == 0.0f;
            silent = quiet ? silent + 1 : 0;
        }
    }
};

audio::Play play_of(const std::filesystem::path& file, records::ProcessParams params = {}) {
    audio::Play play;
    play.path = file;
    play.id = 1;
    play.params = params;
    return play;
}

// A new time stamp: the cache decodes the file again.
void touch(const std::filesystem::path& file, std::int64_t& ns) {
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ++ns}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void play_to_sound(benchmark::State& state, const std::string& ext, unsigned rate) {
    test::TempDir dir;
    const auto file = long_file(dir, ext, rate);
    Engine engine;
    std::int64_t ns = 0;
    for (auto _ : state) {
        touch(file, ns);
        state.SetIterationTime(engine.time_to_sound({play_of(file)}));
        engine.stop();
    }
}

void seek_to_sound(benchmark::State& state, const std::string& ext) {
    test::TempDir dir;
    const auto file = long_file(dir, ext, 48000);
    Engine engine;
    std::int64_t ns = 0;
    for (auto _ : state) {
        touch(file, ns);
        engine.status->clear();
        engine.send(play_of(file));
        engine.send(audio::Pause{});
        engine.status->wait("paused");
        engine.fake->pull(4096);  // the start fades out
        state.SetIterationTime(engine.time_to_sound({audio::Seek{180.0}, audio::Resume{}}));
        engine.stop();
    }
}

enum class Replay { AsItIs, GainAndFades, Reversed, Normalised };

// The WAV decoded once (a reversed play starts once the file is whole), then played
// again and again from the cache.
void replay_to_sound(benchmark::State& state, Replay variant) {
    test::TempDir dir;
    const auto file = long_file(dir, "wav", 48000);
    Engine engine;
    records::ProcessParams p;
    p.reverse = true;
    engine.time_to_sound({play_of(file, p)});
    engine.stop();

    p = {};
    switch (variant) {
        case Replay::AsItIs:
            break;
        case Replay::GainAndFades:
            p.gain_db = -6;
            p.fade_in = 0.5;
            p.fade_out = 2.0;
            break;
        case Replay::Reversed:
            p.reverse = true;
            break;
        case Replay::Normalised:
            p.normalize = true;
            break;
    }
    for (auto _ : state) {
        state.SetIterationTime(engine.time_to_sound({play_of(file, p)}));
        engine.stop();
    }
}

void BM_LongWav48k(benchmark::State& s) {
    play_to_sound(s, "wav", 48000);
}
void BM_LongFlac48k(benchmark::State& s) {
    play_to_sound(s, "flac", 48000);
}
void BM_LongMp348k(benchmark::State& s) {
    play_to_sound(s, "mp3", 48000);
}
void BM_LongWav44k(benchmark::State& s) {
    play_to_sound(s, "wav", 44100);
}
void BM_SeekAheadWav48k(benchmark::State& s) {
    seek_to_sound(s, "wav");
}
void BM_SeekAheadFlac48k(benchmark::State& s) {
    seek_to_sound(s, "flac");
}
void BM_SeekAheadMp348k(benchmark::State& s) {
    seek_to_sound(s, "mp3");
}
void BM_ReplayWav48k(benchmark::State& s) {
    replay_to_sound(s, Replay::AsItIs);
}
void BM_ReplayGainFadesWav48k(benchmark::State& s) {
    replay_to_sound(s, Replay::GainAndFades);
}
void BM_ReplayReversedWav48k(benchmark::State& s) {
    replay_to_sound(s, Replay::Reversed);
}
void BM_ReplayNormalisedWav48k(benchmark::State& s) {
    replay_to_sound(s, Replay::Normalised);
}
BENCHMARK(BM_LongWav48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LongFlac48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LongMp348k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LongWav44k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SeekAheadWav48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeekAheadFlac48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeekAheadMp348k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReplayWav48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplayGainFadesWav48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplayReversedWav48k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplayNormalisedWav48k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
