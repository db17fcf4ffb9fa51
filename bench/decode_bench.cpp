// Decode-only speed of the in-process decoder against the ffmpeg tool decoding the
// same files to nothing (`ffmpeg -i F -f null -`), in the same run. The tool's own
// start-up is measured on a 10 ms file of the same kind, and its decoding loop alone
// by its -benchmark "rtime"; "ratio" is ours / whole tool run, "loop ratio" ours /
// the tool's loop (below 1: we are faster). Then the time to open a one-shot.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "decode/audio_decoder.hpp"
#include "decode/audio_file.hpp"
#include "decode/decode_all.hpp"
#include "test_support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool run(const std::vector<std::string>& args) {
    return vesk::test::run_program(args[0], {args.begin() + 1, args.end()}).exit_code == 0;
}

// Runs the tool with -benchmark and returns its own "rtime" (the decoding loop without
// start-up), or a negative value.
double tool_loop_seconds(const fs::path& file) {
    const auto result = vesk::test::run_program(
        "ffmpeg",
        {"-nostdin", "-benchmark", "-threads", "1", "-i", file.string(), "-f", "null", "-"});
    const auto at = result.output.rfind("rtime=");
    return at == std::string::npos ? -1 : std::atof(result.output.c_str() + at + 6);
}

template <class F>
double best_of(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

bool make(const fs::path& out, double seconds, const std::vector<std::string>& codec) {
    std::vector<std::string> args{
        "ffmpeg",
        "-y",
        "-nostdin",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
        "-f",
        "lavfi",
        "-i",
        "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=" + std::to_string(seconds),
        "-filter_complex",
        "[0][1]amerge=inputs=2",
        "-ac",
        "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out.string());
    return run(args);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/vesk-decode-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Format {
        const char* name;
        const char* ext;
        std::vector<std::string> codec;
    };
    const std::vector<Format> formats = {
        {"WAV 16-bit", "wav", {"-c:a", "pcm_s16le"}},
        {"FLAC", "flac", {"-c:a", "flac"}},
        {"MP3 192k", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    };
    std::printf("60 s stereo 44.1 kHz, best of 5 runs, one core\n");
    std::printf("%-12s %9s %11s %12s %13s %9s %11s\n", "format", "ours (s)", "ffmpeg (s)",
                "start-up (s)", "ffmpeg loop", "ratio", "loop ratio");
    int status = 0;
    for (const auto& f : formats) {
        const fs::path file = dir / (std::string("long.") + f.ext);
        const fs::path tiny = dir / (std::string("tiny.") + f.ext);
        if (!make(file, 60.0, f.codec) || !make(tiny, 0.01, f.codec)) {
            std::fprintf(stderr, "cannot make %s fixtures with ffmpeg\n", f.name);
            status = 1;
            continue;
        }
        std::vector<float> samples;
        samples.reserve(60 * 44100 * 2 + 8192);
        std::uint64_t frames = 0;
        const double ours = best_of(5, [&] {
            samples.clear();
            auto info = vesk::decode::decode_all(file, std::nullopt, samples);
            frames = info ? info->frames : 0;
        });
        const auto tool = [](const fs::path& p) {
            return run(
                {"ffmpeg", "-nostdin", "-threads", "1", "-i", p.string(), "-f", "null", "-"});
        };
        const double theirs = best_of(5, [&] { tool(file); });
        const double startup = best_of(5, [&] { tool(tiny); });
        double loop = 1e30;
        for (int i = 0; i < 5; ++i) {
            const double t = tool_loop_seconds(file);
            if (t > 0)
                loop = std::min(loop, t);
        }
        std::printf("%-12s %9.4f %11.4f %12.4f %13.4f %9.2f %11.2f   (%llu frames)\n", f.name, ours,
                    theirs, startup, loop, ours / theirs, ours / loop,
                    static_cast<unsigned long long>(frames));
    }

    // Opening a one-shot (open, probe, decoder ready), with the header-only open of
    // plain PCM against the library's full stream-info probe, in the same run.
    const std::vector<Format> shots = {
        {"WAV 16-bit", "wav", {"-c:a", "pcm_s16le"}},
        {"WAV 24-bit", "wav", {"-c:a", "pcm_s24le"}},
        {"AIFF 16-bit", "aiff", {"-c:a", "pcm_s16be"}},
        {"FLAC", "flac", {"-c:a", "flac"}},
    };
    std::printf("\nopen of a 0.5 s one-shot, median of 201 opens (ms)\n");
    std::printf("%-12s %12s %12s %9s\n", "format", "header", "full probe", "ratio");
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const Format& f = shots[k];
        const fs::path file = dir / ("shot-" + std::to_string(k) + "." + f.ext);
        if (!make(file, 0.5, f.codec)) {
            status = 1;
            continue;
        }
        auto median_open = [&](vesk::decode::Probe probe) {
            std::vector<double> ms;
            for (int i = 0; i < 201; ++i) {
                const auto t0 = Clock::now();
                auto opened = vesk::decode::open_audio(file, probe);
                if (opened)
                    (void)vesk::decode::AudioDecoder::open(std::move(*opened));
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::sort(ms.begin(), ms.end());
            return ms[ms.size() / 2];
        };
        const double header = median_open(vesk::decode::Probe::header_when_enough);
        const double full = median_open(vesk::decode::Probe::full);
        std::printf("%-12s %12.3f %12.3f %9.2f\n", f.name, header, full, header / full);
    }
    fs::remove_all(dir);
    return status;
}
