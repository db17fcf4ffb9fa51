// Where one analysis worker's time goes, by stage and by kind of file, over the
// recordings of the indexing benchmark's library (one-shots, loops and full tracks in
// WAV, FLAC and MP3), each weighted by how often it occurs among the library's files.
// Every stage is timed apart on one thread: decoding (open and decode to floats),
// loudness, peak entries, the block stream (mono mix, features of every block fed,
// tempo, beat grid, key), the whole of analyze_audio_file, and the job's name and tag
// reading, in the thread's CPU time (best of three runs, one for tracks). "rest" is the whole
// analysis minus decoding, loudness, peaks and stream.
//
//   index_stages_bench [files] [--distinct N] [--dir FOLDER] [--digest]
//
// With --digest it prints instead, per recording, every value the library stores of
// the analysis (and the tempo and keys it decides from), bit for bit, to compare two
// builds.

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis_stream.hpp"
#include "analysis/analyze_audio_file.hpp"
#include "analysis/loudness_meter.hpp"
#include "analysis/waveform_peaks.hpp"
#include "decode/audio_decoder.hpp"
#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "support/sample_library.hpp"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

struct Decoded {
    std::vector<float> samples;
    std::vector<std::size_t> frames;  // per buffer
    std::uint32_t channels = 2;
    std::uint32_t rate = 44100;
    std::optional<std::uint64_t> track_frames;
};

Decoded decode_all(const fs::path& path) {
    Decoded d;
    auto dec = decode::open_decoder(path);
    if (!dec)
        return d;
    d.track_frames = dec->format().track_frames;
    for (;;) {
        auto b = dec->next();
        if (!b || !*b)
            break;
        d.channels = (*b)->channels;
        d.rate = (*b)->sample_rate;
        d.samples.insert(
            d.samples.end(), (*b)->samples.begin(),
            (*b)->samples.begin() + static_cast<std::ptrdiff_t>((*b)->frames * (*b)->channels));
        d.frames.push_back((*b)->frames);
    }
    return d;
}

// The thread's CPU time: on a shared machine it moves less with the load than the clock.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_ms();
        f();
        best = std::min(best, cpu_ms() - t0);
    }
    return best;
}

template <class F>
void each_buffer(const Decoded& d, F&& f) {
    std::size_t at = 0;
    for (const std::size_t n : d.frames) {
        f(std::span<const float>(d.samples).subspan(at * d.channels, n * d.channels), n);
        at += n;
    }
}

constexpr int kStages = 7;
const char* kStageNames[kStages] = {"decode", "loudness",  "peaks", "stream",
                                    "rest",   "tags+name", "total"};

std::string hex(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%016" PRIx64, std::bit_cast<std::uint64_t>(v));
    return b;
}

void digest(const bench::Recording& r) {
    for (const bool need_key : {true, false}) {
        auto a = analysis::analyze_audio_file(r.file, need_key, true);
        std::printf("%s key=%d ", r.file.filename().c_str(), need_key ? 1 : 0);
        if (!a) {
            std::printf("error %s\n", a.error().message.c_str());
            continue;
        }
        std::printf("dur %s rate %u ch %u bits %d peak %s lufs %s ", hex(a->duration_s).c_str(),
                    a->sample_rate, a->channels, a->bit_depth ? *a->bit_depth : -1,
                    a->peak_db ? hex(*a->peak_db).c_str() : "-",
                    a->loudness_lufs ? hex(*a->loudness_lufs).c_str() : "-");
        std::uint64_t h = 1469598103934665603ULL;
        for (const auto b : a->peaks)
            h = (h ^ b) * 1099511628211ULL;
        std::printf("peaks %016" PRIx64 " ", h);
        if (a->features) {
            h = 1469598103934665603ULL;
            const auto mix = [&](float v) {
                h = (h ^ std::bit_cast<std::uint32_t>(v)) * 1099511628211ULL;
            };
            for (const float v : a->features->vector)
                mix(v);
            std::printf("vec %016" PRIx64 " ", h);
            for (const float v : a->features->flux)
                mix(v);
            for (const float v : a->features->low_flux)
                mix(v);
            for (const float v : a->features->fine_chroma)
                mix(v);
            for (const float v : a->features->fine_chroma_damped)
                mix(v);
            std::printf("all %016" PRIx64 " ", h);
        } else {
            std::printf("nofeatures ");
        }
        if (a->tempo) {
            std::printf("bpm %s conf %s ", hex(a->tempo->bpm).c_str(),
                        hex(a->tempo->confidence).c_str());
            if (const auto& g = a->tempo->rhythm)
                std::printf("grid %s %s %d %d %d ", hex(g->first_beat).c_str(),
                            hex(g->beat_seconds).c_str(), g->bar_beats ? *g->bar_beats : -1,
                            g->downbeat ? *g->downbeat : -1, g->subdivision ? *g->subdivision : -1);
        }
        std::printf("skey %d %d sum %d %d\n", a->streaming_key.mode, a->streaming_key.pc,
                    a->summed_key.mode, a->summed_key.pc);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    int distinct = 300;
    bool want_digest = false;
    fs::path dir = fs::temp_directory_path() / "vesk-indexer-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--distinct" && i + 1 < argc)
            distinct = std::atoi(argv[++i]);
        else if (arg == "--digest")
            want_digest = true;
        else
            files = std::atoi(argv[i]);
    }
    std::vector<bench::Recording> recordings;
    if (!bench::make_recordings(dir / "recordings", distinct, recordings))
        return 1;
    if (want_digest) {
        for (const auto& r : recordings)
            digest(r);
        return 0;
    }
    std::printf("load average at start: %s\n", bench::load_average().c_str());

    // kind/ext -> summed milliseconds per stage over the library, and file count.
    std::map<std::string, std::array<double, kStages>> sums;
    std::map<std::string, int> counts;
    for (std::size_t idx = 0; idx < recordings.size(); ++idx) {
        const bench::Recording& r = recordings[idx];
        const int weight = files / distinct + (static_cast<int>(idx) < files % distinct ? 1 : 0);
        if (weight == 0)
            continue;
        const int runs = r.track ? 1 : 3;
        const Decoded d = decode_all(r.file);
        std::array<double, kStages> ms{};
        ms[0] = best_ms(runs, [&] {
            auto dec = decode::open_decoder(r.file);
            while (dec) {
                auto b = dec->next();
                if (!b || !*b)
                    break;
            }
        });
        ms[1] = best_ms(runs, [&] {
            analysis::LoudnessMeter m;
            each_buffer(d, [&](std::span<const float> x, std::size_t n) {
                m.add(x, n, d.channels, d.rate);
            });
            (void)m.integrated();
        });
        ms[2] = best_ms(runs, [&] {
            analysis::PeakCollector p(analysis::peak_entry_frames(d.track_frames));
            each_buffer(d,
                        [&](std::span<const float> x, std::size_t n) { p.add(x, n, d.channels); });
            p.finish();
            (void)analysis::waveform_peaks(p.entries(), p.peak());
        });
        const bool need_key = r.loop ? false : true;  // loop names carry a key
        ms[3] = best_ms(runs, [&] {
            analysis::AnalysisStream s = analysis::make_analysis_stream(need_key, true);
            std::uint64_t fed = 0;
            each_buffer(d, [&](std::span<const float> x, std::size_t n) {
                if (analysis::wants_samples(s))
                    analysis::feed_blocks(s, x, n, d.channels, d.rate, d.track_frames);
                fed += n;
            });
            analysis::finish_stream(s, need_key, d.rate, fed);
        });
        ms[6] = best_ms(runs, [&] { (void)analysis::analyze_audio_file(r.file, need_key, true); });
        ms[4] = std::max(0.0, ms[6] - ms[0] - ms[1] - ms[2] - ms[3]);
        ms[5] = best_ms(runs, [&] {
            (void)meta::read_file_tags(r.file);
            (void)meta::parse_name_metadata(r.file.stem().string(), {"Pack", "Loops"});
        });
        ms[6] += ms[5];
        const std::string key = std::string(r.track  ? "track"
                                            : r.loop ? "loop"
                                                     : "one-shot")
                                + " " + r.ext;
        for (int s = 0; s < kStages; ++s)
            sums[key][s] += weight * ms[s];
        counts[key] += weight;
    }
    std::array<double, kStages> all{};
    std::printf("%-14s %6s  %s\n", "kind", "files", "ms per file by stage (share of all CPU time)");
    for (const auto& [key, s] : sums) {
        std::printf("%-14s %6d ", key.c_str(), counts[key]);
        for (int i = 0; i < kStages; ++i) {
            std::printf(" %s %.2f", kStageNames[i], s[i] / counts[key]);
            all[i] += s[i];
        }
        std::printf("\n");
    }
    std::printf("all %d files, CPU seconds by stage:", files);
    for (int i = 0; i < kStages; ++i)
        std::printf(" %s %.2f (%.0f%%)", kStageNames[i], all[i] / 1000, 100 * all[i] / all[6]);
    std::printf("\nfiles per second at 4 busy workers, analysis alone: %.0f\n",
                files / (all[6] / 1000 / 4));
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return 0;
}
