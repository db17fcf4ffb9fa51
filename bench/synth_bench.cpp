// Synthesiser costs: 64 synthesiser voices mixed (times real time on one core, per
// preset), a 3-minute MIDI file rendered as audio with a drum kit, and the time from a
// Play of a MIDI file to its first non-silent frame at the fake device.

#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "audio/mixer.hpp"
#include "midi/midi_writer.hpp"
#include "midi_audio/midi_clip_audio.hpp"
#include "synth/voice_list.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace vesk;
constexpr std::uint32_t kRate = 48000;
// At 48000 frames a second a block of 512 lasts about 10.7 ms.
constexpr std::size_t kBlock = 512;

// Puts the voices straight into a mixer's list, with no engine or device, so that the timed loop
// holds the mixing alone. The voices are made once and carry their state from block to block.
void synth_voices(benchmark::State& state, records::Preset preset) {
    audio::Mixer m = audio::mixer_new(kRate, 0.8f);
    // The first argument runs from 36 to 83 and then starts over, so the last 16 voices repeat the
    // values 36 to 51.
    for (int i = 0; i < 64; ++i)
        m.notes.voices.push_back(synth::synth_voice_new(static_cast<float>(36 + i % 48),
                                                        ~std::uint64_t{0} / 2, 0.2f, preset, kRate,
                                                        synth::next_seed()));
    // Two interleaved channels, hence twice the number of frames.
    std::vector<float> buf(2 * kBlock);
    std::size_t frames = 0;
    for (auto _ : state) {
        audio::mix_voices(m, buf.data(), kBlock, nullptr);
        benchmark::DoNotOptimize(buf.data());
        frames += kBlock;
    }
    // The rate counter divides seconds of sound by seconds measured: 480000 frames are 10 s, and
    // mixed in half a second they give 20.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
void BM_Synth64Keys(benchmark::State& s) {
    synth_voices(s, records::Preset::kKeys);
}
void BM_Synth64Pad(benchmark::State& s) {
    synth_voices(s, records::Preset::kPad);
}
void BM_Synth64Pluck(benchmark::State& s) {
    synth_voices(s, records::Preset::kPluck);
}
BENCHMARK(BM_Synth64Keys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Synth64Pad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Synth64Pluck)->Unit(benchmark::kMicrosecond);

// Three minutes at 120 BPM: eighth-note chords of three notes and sixteenth-note drums
// (kick, snare, hats) on channel 10.
std::shared_ptr<const midi::MidiFile> three_minutes() {
    auto f = std::make_shared<midi::MidiFile>();
    f->tempo = 120;
    f->length_beats = 360;
    // 720 chords half a beat apart fill the 360 beats, which at 120 BPM are 180 s. The lowest note
    // climbs from 48 to 55 and starts over, with the others 4 and 8 above it.
    for (int e = 0; e < 720; ++e)
        for (int k = 0; k < 3; ++k)
            f->notes.push_back(
                {e * 0.5, 0.45, static_cast<std::uint8_t>(48 + (e % 8) + 4 * k), 100, 0});
    // One beat holds kick, hat, snare, hat. The channel is stored from zero, so the 9 below is
    // MIDI channel 10.
    const std::uint8_t drums[] = {36, 42, 38, 42};
    for (int s = 0; s < 1440; ++s)
        f->notes.push_back({s * 0.25, 0.1, drums[s % 4], 110, 9});
    return f;
}

// Made at the render's own rate and in stereo, and held by a shared pointer to constant data.
std::shared_ptr<const std::vector<float>> hit(double seconds, double hz) {
    auto a = test::tone(hz, seconds, 0.8, kRate, 2);
    return std::make_shared<const std::vector<float>>(std::move(a.samples));
}

void BM_MidiClip3MinutesWithKit(benchmark::State& state) {
    midi_audio::MidiAudioSource s;
    s.file = three_minutes();
    // Seconds per beat, which has to agree with the file's 120 BPM: 60 / 120.
    s.beat_length = 0.5;
    s.drum_notes = 1;
    s.kit = {{records::DrumRole::kKick, hit(0.4, 60)},
             {records::DrumRole::kSnare, hit(0.3, 200)},
             {records::DrumRole::kHat, hit(0.1, 8000)}};
    // The notes and the kit are ready before the loop, so a round measures just the render of the
    // whole clip.
    for (auto _ : state) {
        auto clip = midi_audio::render_midi_clip_audio(s, kRate);
        benchmark::DoNotOptimize(clip.samples.data());
    }
    // Each round renders 180 s of sound, whatever time it took.
    state.counters["x_realtime"] = benchmark::Counter(
        180.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MidiClip3MinutesWithKit)->Unit(benchmark::kMillisecond)->Iterations(5);

// Play of a MIDI file (uncached: its time stamp moves every round) to the first
// non-silent frame: loading, the kit, the render and the voice start. A beat through
// the kit, or chords of three notes on every beat through the synthesiser.
void play_midi_to_sound(benchmark::State& state, int bars, bool chords = false) {
    // Declared first and so destroyed last, after the engine that plays files from this folder.
    test::TempDir dir;
    std::vector<records::SeqNote> notes;
    // Counts beats, four to a bar: 8 bars are 32 beats or 16 s at 120 BPM, and 90 bars are 360
    // beats or three minutes.
    for (int b = 0; b < 4 * bars; ++b) {
        if (chords) {
            // Beat 0 gives 48, 52 and 56, beat 1 the same chord one higher, and beat 8 starts
            // over.
            for (int k = 0; k < 3; ++k)
                notes.push_back(
                    {static_cast<float>(48 + b % 8 + 4 * k), static_cast<double>(b), 0.9, 0.8f});
            continue;
        }
        // Kick on even beats and snare on odd ones, with a hat halfway between.
        notes.push_back({b % 2 ? 38.0f : 36.0f, static_cast<double>(b), 0.25, 0.9f});
        notes.push_back({42, b + 0.5, 0.25, 0.7f});
    }
    const auto bytes = midi::write_midi_file(notes, 4.0 * bars, 120, "Beat");
    const auto mid = dir / "beat.mid";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first play.
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    audio::PlayKit kit;
    const std::pair<records::DrumRole, double> roles[] = {{records::DrumRole::kKick, 60},
                                                          {records::DrumRole::kSnare, 200},
                                                          {records::DrumRole::kHat, 8000}};
    for (const auto& [role, hz] : roles) {
        // The role's number makes the file name, which is distinct because each role comes once in
        // the table.
        const auto p = dir / (std::to_string(static_cast<int>(role)) + ".wav");
        test::write_wav(p, test::tone(hz, 0.3, 0.8, 44100, 2), test::WavFormat::Pcm16);
        kit.slots.emplace_back(role, p);
    }
    kit.part = chords ? "Chords" : "Drums";
    auto fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {kRate, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    auto handle = audio::start_audio_engine(
        std::nullopt, 0.8f, [](std::string_view) {}, nullptr,
        audio::EngineEnvironment{fake, nullptr});
    std::int64_t ns = 0;
    for (auto _ : state) {
        // The access time is left alone and the modification time moves on by one nanosecond, so
        // no two rounds see the same stamp. This happens before the clock starts and is not timed.
        timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ++ns}};
        utimensat(AT_FDCWD, mid.c_str(), times, 0);
        audio::Play play;
        play.path = mid;
        play.id = 1;
        play.kit = kit;
        play.start = 0.001;
        // The clock covers sending the command and pulling frames until one is not zero. Nothing
        // else in this function takes frames during that span.
        const auto t0 = std::chrono::steady_clock::now();
        audio::send_engine_command(*handle, play);
        for (bool heard = false; !heard;) {
            // Small pulls keep the error of the measured time low: 64 frames are 1.3 ms of sound.
            const auto out = fake->pull(64);
            for (float v : out)
                heard = heard || v != 0.0f;
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // Stopping and draining come after the time is taken. Sound left over from this round
        // could otherwise end the next round's wait at once.
        audio::send_engine_command(*handle, audio::Stop{});
        fake->pull(4096);
    }
}
void BM_PlayMidi8BarsToSound(benchmark::State& s) {
    play_midi_to_sound(s, 8);
}
void BM_PlayMidi3MinutesToSound(benchmark::State& s) {
    play_midi_to_sound(s, 90);
}
void BM_PlayMidiChords3MinutesToSound(benchmark::State& s) {
    play_midi_to_sound(s, 90, true);
}
// Manual time makes the benchmark use what SetIterationTime was given, so the stamp change, the
// stop and the drain stay out of the result.
BENCHMARK(BM_PlayMidi8BarsToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlayMidi3MinutesToSound)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_PlayMidiChords3MinutesToSound)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
