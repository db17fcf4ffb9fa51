// Playback costs: one stereo 44.1 kHz voice per read mode (in times real time on one
// core), the mixer with 64 voices, and the time from a Play command to the first
// non-silent frame at the fake device for a cached and an uncached 5 s WAV.

#include <chrono>
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "audio/mixer.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace vesk;
constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kBlock = 512;

std::shared_ptr<const dsp::ProcessedRegion> noise_region(double seconds) {
    auto a = test::noise(seconds, 0.5, kRate, 2);
    auto r = std::make_shared<dsp::ProcessedRegion>();
    r->samples = std::move(a.samples);
    r->frames = r->samples.size() / 2;
    r->sample_rate = kRate;
    r->end_frame = r->frames;
    return r;
}

enum Kind { kPlain, kRepitch, kStretchR2, kStretchR3 };

audio::Voice make_voice(std::shared_ptr<const dsp::ProcessedRegion> region, Kind kind) {
    audio::Voice v;
    v.audio.region = region;
    v.looping = true;
    v.gain = 1.0f;
    if (kind == kRepitch) {
        v.read_mode = audio::ReadMode::Varispeed;
        v.params.mode = records::Mode::kRepitch;
        v.params.rate = 1.25;
    } else if (kind == kStretchR2 || kind == kStretchR3) {
        v.read_mode = audio::ReadMode::Stretch;
        v.params.rate = 1.25;
        v.params.semitones = 3;
        v.params.formants = true;
        v.fed.feed = audio::make_stretch_feed(
            audio::VoiceAudio{region, nullptr, std::nullopt, 0}, v.params,
            {1.25, 3, true, true,
             kind == kStretchR3 ? dsp::StretchEngine::Finer : dsp::StretchEngine::Faster},
            0, 0, kRate, audio::first_feed_frames(kRate));
    }
    return v;
}

void render(benchmark::State& state, std::size_t voices, Kind kind) {
    auto region = noise_region(10.0);
    audio::Mixer m = audio::mixer_new(kRate, 0.8f);
    for (std::size_t i = 0; i < voices; ++i)
        m.voices.push_back(make_voice(region, kind));
    std::vector<float> buf(2 * kBlock);
    std::size_t frames = 0;
    for (auto _ : state) {
        // A stretched voice's stretching runs on its own thread; counted here with the mix.
        for (const audio::Voice& v : m.voices)
            if (v.fed.feed)
                v.fed.feed->render(kBlock);
        audio::mix_voices(m, buf.data(), kBlock, nullptr);
        benchmark::DoNotOptimize(buf.data());
        frames += kBlock;
    }
    // Seconds of audio per second of CPU: read with the "x_realtime" counter.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_VoicePlain(benchmark::State& s) {
    render(s, 1, kPlain);
}
void BM_VoiceRepitched(benchmark::State& s) {
    render(s, 1, kRepitch);
}
void BM_VoiceStretchedFormantsR2(benchmark::State& s) {
    render(s, 1, kStretchR2);
}
void BM_VoiceStretchedFormantsR3(benchmark::State& s) {
    render(s, 1, kStretchR3);
}
void BM_Mixer64Plain(benchmark::State& s) {
    render(s, 64, kPlain);
}
void BM_Mixer64Repitched(benchmark::State& s) {
    render(s, 64, kRepitch);
}
BENCHMARK(BM_VoicePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceRepitched)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceStretchedFormantsR2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceStretchedFormantsR3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mixer64Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mixer64Repitched)->Unit(benchmark::kMicrosecond);

// Play to the first non-silent frame. The device runs at 48 kHz, so an uncached 44.1 kHz
// file is decoded and converted; the file's time stamp is moved on every round to defeat
// the cache.
void play_to_sound(benchmark::State& state, bool cached) {
    test::TempDir dir;
    const auto wav = dir / "five.wav";
    test::write_wav(wav, test::tone(440, 5.0, 0.5, kRate, 2), test::WavFormat::Pcm16);
    auto fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    auto handle = audio::start_audio_engine(
        std::nullopt, 0.8f, [](std::string_view) {}, nullptr,
        audio::EngineEnvironment{fake, nullptr});
    std::int64_t ns = 0;
    for (auto _ : state) {
        if (!cached) {
            timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ++ns}};
            utimensat(AT_FDCWD, wav.c_str(), times, 0);
        }
        audio::Play play;
        play.path = wav;
        play.id = 1;
        play.start = 0.01;  // skip the tone's zero crossing at frame 0
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*handle, play);
        for (bool heard = false; !heard;) {
            const auto out = fake->pull(64);
            for (float v : out)
                heard = heard || v != 0.0f;
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        audio::send_engine_command(*handle, audio::Stop{});
        fake->pull(4096);
    }
}
void BM_PlayToSoundCached(benchmark::State& s) {
    play_to_sound(s, true);
}
void BM_PlayToSoundUncached(benchmark::State& s) {
    play_to_sound(s, false);
}
BENCHMARK(BM_PlayToSoundCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PlayToSoundUncached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
