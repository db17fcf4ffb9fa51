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

// Pulls until a frame sounds.
void pull_to_sound(audio::FakeOutputDevice& fake) {
    for (bool heard = false; !heard;) {
        const auto out = fake.pull(64);
        for (float v : out)
            heard = heard || v != 0.0f;
    }
}

void play_to_sound(benchmark::State& state, const std::string& ext, unsigned rate) {
    test::TempDir dir;
    const auto file = long_file(dir, ext, rate);
    auto fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    auto handle = audio::start_audio_engine(
        std::nullopt, 0.8f, [](std::string_view) {}, nullptr,
        audio::EngineEnvironment{fake, nullptr});
    std::int64_t ns = 0;
    for (auto _ : state) {
        timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ++ns}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
        audio::Play play;
        play.path = file;
        play.id = 1;
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*handle, play);
        pull_to_sound(*fake);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        audio::send_engine_command(*handle, audio::Stop{});
        fake->pull(4096);
    }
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

void seek_to_sound(benchmark::State& state, const std::string& ext) {
    test::TempDir dir;
    const auto file = long_file(dir, ext, 48000);
    auto fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    auto paused = std::make_shared<PausedSignal>();
    auto handle = audio::start_audio_engine(
        std::nullopt, 0.8f, [paused](std::string_view payload) { paused->note(payload); }, nullptr,
        audio::EngineEnvironment{fake, nullptr});
    std::int64_t ns = 0;
    for (auto _ : state) {
        timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ++ns}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
        audio::Play play;
        play.path = file;
        play.id = 1;
        paused->clear();
        audio::send_engine_command(*handle, play);
        audio::send_engine_command(*handle, audio::Pause{});
        paused->wait();
        fake->pull(4096);  // the start fades out
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*handle, audio::Seek{180.0});
        audio::send_engine_command(*handle, audio::Resume{});
        pull_to_sound(*fake);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        audio::send_engine_command(*handle, audio::Stop{});
        fake->pull(4096);
    }
}

enum class Replay { AsItIs, GainAndFades, Reversed, Normalised };

// The WAV decoded once (a reversed play starts once the file is whole), then played
// again and again from the cache.
void replay_to_sound(benchmark::State& state, Replay variant) {
    test::TempDir dir;
    const auto file = long_file(dir, "wav", 48000);
    auto fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    auto handle = audio::start_audio_engine(
        std::nullopt, 0.8f, [](std::string_view) {}, nullptr,
        audio::EngineEnvironment{fake, nullptr});
    audio::Play play;
    play.path = file;
    play.id = 1;
    play.params.reverse = true;
    audio::send_engine_command(*handle, play);
    pull_to_sound(*fake);
    audio::send_engine_command(*handle, audio::Stop{});
    fake->pull(4096);

    play.params = {};
    switch (variant) {
        case Replay::AsItIs:
            break;
        case Replay::GainAndFades:
            play.params.gain_db = -6;
            play.params.fade_in = 0.5;
            play.params.fade_out = 2.0;
            break;
        case Replay::Reversed:
            play.params.reverse = true;
            break;
        case Replay::Normalised:
            play.params.normalize = true;
            break;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*handle, play);
        pull_to_sound(*fake);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        audio::send_engine_command(*handle, audio::Stop{});
        fake->pull(4096);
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
