// Whole-file analysis speed on one core, in times real time, for a 2 s one-shot, an
// 8 s loop and a 3-minute song (stereo 44.1 kHz, WAV and FLAC), with the share of each
// stage: decoding, features, tempo (music start, loop tempo, beat grid), key, loudness.
// The stages are timed apart on the same audio; "other" is the rest of the full run
// (mono mix-down, peaks, bookkeeping).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <stdlib.h>

#include "analysis/analysis_stream.hpp"
#include "analysis/analyze_audio_file.hpp"
#include "analysis/loudness_meter.hpp"
#include "decode/audio_decoder.hpp"
#include "detect/beat_grid.hpp"
#include "detect/key_tracker.hpp"
#include "detect/loop_tempo.hpp"
#include "detect/music_start.hpp"
#include "features/feature_set.hpp"
#include "test_support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Unsigned, so products such as `45u * kRate` stay unsigned, while `seconds * kRate` is done in
// double. The WAV header, the meter and the feature extractor are all given this one rate.
constexpr unsigned kRate = 44100;

// `args[0]` is the program and the rest are its arguments, so the list must not be empty. Only
// exit code 0 counts as success.
bool run(const std::vector<std::string>& args) {
    return vesk::test::run_program(args[0], {args.begin() + 1, args.end()}).exit_code == 0;
}

// A chord over a drum pattern at 124 BPM with a little noise: every stage has work.
std::vector<float> music(double seconds) {
    // Frames, not samples: 2 s gives 88200 frames and 176400 interleaved floats.
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> x(frames * 2);
    // A fixed seed makes the noise, and so the whole clip, identical on every run, which keeps
    // timings comparable.
    std::uint32_t seed = 1;
    const double beat = 60.0 / 124.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top 24 bits,
        // divided by 2^24 and shifted by 0.5, give noise from -0.5 up to just under 0.5.
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        // Time since the last beat and the last half beat. At 124 BPM a beat is about 0.484 s, so
        // t = 1.0 s gives in_beat = 0.032 s.
        const double in_beat = std::fmod(t, beat);
        const double in_half = std::fmod(t, beat / 2);
        double v = 0.1
                   * (std::sin(2 * std::numbers::pi * 220.0 * t)
                      + std::sin(2 * std::numbers::pi * 261.63 * t)
                      + std::sin(2 * std::numbers::pi * 329.63 * t));
        // The 55 Hz phase is taken from in_beat, so each hit starts at zero and the wrap makes no
        // jump. The decay has fallen to about e^-12 by the next beat.
        v += 0.6 * std::exp(-in_beat * 25.0) * std::sin(2 * std::numbers::pi * 55.0 * in_beat);
        // A faster-fading noise burst on each half beat, over a faint constant noise floor.
        v += 0.3 * noise * std::exp(-in_half * 60.0) + 0.01 * noise;
        x[2 * i] = static_cast<float>(v);
        // The right channel is a scaled copy, so the two channels differ in level only.
        x[2 * i + 1] = static_cast<float>(0.9 * v);
    }
    return x;
}

// Writes the 44-byte header and then the samples. The number helpers copy the host's own bytes, so
// a valid file needs a little-endian machine. Channels and rate are fixed here, so x must be
// interleaved stereo at kRate.
void write_wav16(const fs::path& path, const std::vector<float>& x) {
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) {
        out.write(reinterpret_cast<const char*>(&v), 4);
    };
    const auto put16 = [&](std::uint16_t v) {
        out.write(reinterpret_cast<const char*>(&v), 2);
    };
    const auto bytes = static_cast<std::uint32_t>(x.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(kRate);
    // Bytes per second: 2 channels of 2 bytes make 4 bytes a frame, the block size written next.
    put32(kRate * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    for (const float v : x) {
        // The chord, drum and noise can add up to slightly more than 1.0. Without the clamp such a
        // sample would fall outside 16 bits and wrap to the opposite sign.
        const auto s =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        put16(static_cast<std::uint16_t>(s));
    }
}

template <class F>
double best_of(int runs, F&& f) {
    // Starts above any real time, so the first run replaces it. The minimum is kept because other
    // load on the machine can only lengthen a run. f is called `runs` times and must leave the
    // same state after each.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

struct Decoded {
    std::vector<float> samples;
    // Frames in each decoder buffer, in order; for stereo their sum is half of samples.size(). The
    // loudness stage replays these sizes.
    std::vector<std::size_t> buffer_frames;
};

// Keeps the whole clip in memory so that later stages can be timed without decoding. The loop
// stops at an empty result or an empty buffer, keeping what came before.
Decoded decode(const fs::path& path) {
    Decoded d;
    auto dec = vesk::decode::open_decoder(path);
    for (;;) {
        auto b = dec->next();
        if (!b || !*b)
            break;
        d.samples.insert(d.samples.end(), (*b)->samples.begin(), (*b)->samples.end());
        d.buffer_frames.push_back((*b)->frames);
    }
    return d;
}

void report(const char* name, const fs::path& path, double seconds, int runs) {
    using namespace vesk;
    const double total =
        best_of(runs, [&] { (void)analysis::analyze_audio_file(path, true, true); });
    // Each run opens a fresh decoder and drops its buffers, so collecting the samples is not part
    // of the figure.
    const double decoding = best_of(runs, [&] {
        auto dec = vesk::decode::open_decoder(path);
        while (dec) {
            auto b = dec->next();
            if (!b || !*b)
                break;
        }
    });
    const Decoded d = decode(path);
    const std::size_t frames = d.samples.size() / 2;

    // A new meter for each run, fed in the decoder's own buffer sizes. `at` counts frames, hence
    // the doubled offset into the interleaved samples.
    const double loudness = best_of(runs, [&] {
        analysis::LoudnessMeter m;
        std::size_t at = 0;
        for (const std::size_t n : d.buffer_frames) {
            m.add(std::span<const float>(d.samples).subspan(at * 2), n, 2, kRate);
            at += n;
        }
        (void)m.integrated();
    });

    // The blocks the driver analysed: its stream decides how far feeding went.
    analysis::AnalysisStream s = analysis::make_analysis_stream(true, true);
    analysis::feed_blocks(s, d.samples, frames, 2, kRate, frames);
    const std::uint64_t fed = s.fed_frames;
    std::vector<std::vector<float>> blocks;
    // Cuts the fed audio into 45 s blocks, the last one shorter if need be: the 8 s loop gives one
    // block, and 180 s fed in full would give four. The mono blocks are built outside the timers,
    // so their cost falls under "other".
    for (std::uint64_t at = 0; at < fed; at += 45u * kRate) {
        std::vector<float> mono;
        for (std::uint64_t i = at; i < std::min<std::uint64_t>(fed, at + 45u * kRate); ++i)
            mono.push_back((d.samples[2 * i] + d.samples[2 * i + 1]) * 0.5f);
        blocks.push_back(std::move(mono));
    }
    // Filled by the timed feature stage and then read by tempo and key, so that stage has to run
    // first. Clearing it at the start of each run leaves one run's sets rather than all of them.
    std::vector<features::FeatureSet> sets;
    const double feature_time = best_of(runs, [&] {
        sets.clear();
        for (const auto& b : blocks)
            if (auto f = features::extract_features(b, kRate))
                sets.push_back(std::move(*f));
    });
    const double tempo = best_of(runs, [&] {
        for (const auto& f : sets) {
            // With no music start found, the tempo search begins at frame 0 of the block.
            const std::size_t start = detect::find_music_start(f).value_or(0);
            const auto e = detect::tempo_from_loop_length(f, seconds, start);
            // The grid is fitted only when the estimate carries a rhythm. Its beat length is
            // turned back into BPM: 0.484 s gives about 124.
            if (e && e->rhythm)
                (void)detect::fit_beat_grid(f.flux, f.low_flux, f.frames_per_second, start,
                                            60.0 / e->rhythm->beat_seconds,
                                            detect::ClipShape::other);
        }
    });
    // One tracker goes through all the blocks of a run, and a new one is made for each run so that
    // no state carries over.
    const double key = best_of(runs, [&] {
        detect::KeyTracker t;
        for (const auto& f : sets)
            (void)detect::estimate_key(t, f, true);
    });
    // Each stage's best time comes from separate runs, so their sum can exceed the total: 1.02 s
    // of stages against 1.00 s would give -0.02, shown as 0. The shares can then add up to more
    // than 100%.
    const double other = std::max(0.0, total - decoding - feature_time - tempo - key - loudness);
    std::printf(
        "%-22s %7.4f s %8.0fx  %zu block(s) | decode %4.1f%%  features %4.1f%%  tempo %4.1f%%"
        "  key %4.2f%%  loudness %4.1f%%  other %4.1f%%\n",
        name, total, seconds / total, blocks.size(), 100 * decoding / total,
        100 * feature_time / total, 100 * tempo / total, 100 * key / total, 100 * loudness / total,
        100 * other / total);
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vesk-analysis-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Clip {
        const char* name;
        double seconds;
        int runs;
    };
    // Shorter clips get more runs, as a single run of them is brief and easily disturbed.
    const Clip clips[] = {
        {"one-shot 2 s", 2.0, 20}, {"loop 8 s", 8.0, 10}, {"song 3 min", 180.0, 5}};
    std::printf(
        "analyze_audio_file (need_key, full_analysis), stereo 44.1 kHz, one thread, best run\n");
    for (const Clip& c : clips) {
        const fs::path wav = dir / (std::string(c.name) + ".wav");
        write_wav16(wav, music(c.seconds));
        const fs::path flac = dir / (std::string(c.name) + ".flac");
        // FLAC is lossless, so both files hold the same samples and their reports differ mainly in
        // decoding. -nostdin keeps ffmpeg from reading the terminal.
        if (!run({"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-i", wav.string(), "-c:a",
                  "flac", flac.string()})) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        report((std::string(c.name) + " WAV").c_str(), wav, c.seconds, c.runs);
        report((std::string(c.name) + " FLAC").c_str(), flac, c.seconds, c.runs);
    }
    fs::remove_all(dir);
    return 0;
}
