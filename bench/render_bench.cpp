// Render costs: a 10 s stereo 44.1 kHz loop stretched (rate 1.25, +3 semitones, formants
// kept) and written as a 24-bit WAV, as times real time on one core (the render's own
// engine, and the faster engine's stretch alone for comparison); a 30 s MIDI file
// rendered transposed and retimed; the stretch at the ends of the transposition range;
// and "render_sample" answered from the render cache through the dispatcher.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json/value.hpp"
#include "db/library_db.hpp"
#include "dsp/stretcher.hpp"
#include "midi/midi_render.hpp"
#include "midi/midi_writer.hpp"
#include "render/midi_save.hpp"
#include "render/render_to_wav.hpp"
#include "shell/dispatcher.hpp"
#include "support/page_commands.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace vesk;
namespace fs = std::filesystem;

constexpr double kLoopSeconds = 10.0;

const test::TempDir& folder() {
    static test::TempDir dir;
    return dir;
}

fs::path loop_file() {
    static const fs::path path = [] {
        const fs::path p = folder() / "loop.wav";
        test::write_wav(p, test::noise(kLoopSeconds, 0.5, 44100, 2), test::WavFormat::Pcm24);
        return p;
    }();
    return path;
}

records::ProcessParams stretched() {
    records::ProcessParams p;
    p.rate = 1.25;
    p.semitones = 3;
    p.formants = true;
    return p;
}

// Arg 0: stretched with formants; 1: unprocessed (loading and writing alone).
void BM_RenderStretchWithFormants(benchmark::State& state) {
    const fs::path source = loop_file();
    const records::ProcessParams params =
        state.range(0) == 0 ? stretched() : records::ProcessParams{};
    state.SetLabel(state.range(0) == 0 ? "rate 1.25, +3 st, formants" : "unprocessed");
    int n = 0;
    for (auto _ : state) {
        const fs::path target = folder() / ("out-" + std::to_string(n++) + ".wav");
        auto rendered = render::render_to_wav(source, params, target);
        if (!rendered) {
            state.SkipWithError(rendered.error().message.c_str());
            return;
        }
        fs::remove(target);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kLoopSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderStretchWithFormants)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StretchOnly(benchmark::State& state) {
    const auto engine =
        state.range(0) == 0 ? dsp::StretchEngine::Finer : dsp::StretchEngine::Faster;
    state.SetLabel(state.range(0) == 0 ? "finer engine" : "faster engine (renders)");
    const auto audio = test::noise(kLoopSeconds, 0.5, 44100, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(dsp::stretch_offline(audio.samples, 44100, 1.25, 3, true, engine));
    state.counters["x_realtime"] =
        benchmark::Counter(kLoopSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StretchOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ends of the transposition range (the faster engine, formants kept, rate 1) on a
// 4 s loop: four octaves up is the stretcher's dearest case.
void BM_StretchAtTheBounds(benchmark::State& state) {
    const double semitones = static_cast<double>(state.range(0));
    state.SetLabel(std::to_string(state.range(0)) + " st");
    constexpr double kSeconds = 4.0;
    const auto audio = test::noise(kSeconds, 0.5, 44100, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(dsp::stretch_offline(audio.samples, 44100, 1.0, semitones, true,
                                                      dsp::StretchEngine::Faster));
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StretchAtTheBounds)
    ->Arg(-48)
    ->Arg(24)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 30 s at 120 BPM: 60 beats of sixteenth notes in four voices.
fs::path midi_file() {
    static const fs::path path = [] {
        std::vector<records::SeqNote> notes;
        for (int i = 0; i < 240; ++i)
            for (int v = 0; v < 4; ++v)
                notes.push_back({static_cast<float>(48 + 7 * v + i % 12), i * 0.25, 0.2, 0.8f});
        const auto bytes = midi::write_midi_file(notes, 60.0, 120.0, "bench");
        return folder().write("riff.mid", std::string(bytes.begin(), bytes.end()));
    }();
    return path;
}

void BM_RenderMidi30s(benchmark::State& state) {
    const fs::path source = midi_file();
    records::ProcessParams p;
    p.semitones = 5;
    p.rate = 1.5;
    p.beat = 0.5;
    int n = 0;
    for (auto _ : state) {
        const std::string name = "riff-" + std::to_string(n++) + ".mid";
        auto rendered = midi::render_midi(source, p, std::nullopt);
        if (!rendered) {
            state.SkipWithError(rendered.error().message.c_str());
            return;
        }
        auto written = render::write_midi_file_in(folder().path(), name, *rendered);
        if (!written) {
            state.SkipWithError(written.error().message.c_str());
            return;
        }
        fs::remove(*written);
    }
}
BENCHMARK(BM_RenderMidi30s)->Unit(benchmark::kMillisecond)->UseRealTime();

std::pair<bool, std::string> call(shell::Dispatcher& dispatcher, const std::string& args_text) {
    auto args = json::parse_text(args_text);
    std::promise<std::pair<bool, std::string>> answer;
    auto done = answer.get_future();
    shell::Call c;
    c.command = "render_sample";
    c.args = std::make_shared<const json::Value>(std::move(*args));
    c.reply = shell::Reply(
        [&answer](bool ok, std::string payload) {
            answer.set_value({ok, std::move(payload)});
        },
        c.command);
    dispatcher.dispatch(std::move(c));
    return done.get();
}

void BM_CacheHit(benchmark::State& state) {
    static int run = 0;  // the framework calls this more than once
    const fs::path dir = folder() / ("hit-" + std::to_string(run++));
    fs::create_directories(dir);
    auto db = db::open_library_db(dir / "library.db");
    if (!db) {
        state.SkipWithError(db.error().message.c_str());
        return;
    }
    const fs::path source = loop_file();
    auto ok = (*db)->writer.lock()->execute_batch(
        "INSERT INTO sources (id, path, name, added_at) VALUES (1, '" + source.parent_path().string()
        + "', 'B', 1); INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime,"
          " added_at) VALUES (1, 1, '" + source.string() + "', '', 'loop', 'wav', 1, 1, 1);");
    if (!ok) {
        state.SkipWithError(ok.error().message.c_str());
        return;
    }
    bench::PageCommands page(*db, dir);
    shell::Dispatcher& dispatcher = page.dispatcher;
    const std::string args =
        R"({"id": 1, "params": {"rate": 1.25, "semitones": 3, "formants": true}, )"
        R"("label": "fast", "keep": false})";
    const auto first = call(dispatcher, args);  // renders once
    if (!first.first) {
        state.SkipWithError(first.second.c_str());
        return;
    }
    for (auto _ : state) {
        const auto hit = call(dispatcher, args);
        if (hit.second != first.second) {
            state.SkipWithError("the cache answered another file");
            return;
        }
    }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
