// Indexing a new source end to end: a generated library of sample packs (one-shots of
// 0.2 to 2 s, loops of 2 to 16 s; WAV, FLAC and MP3) is added as a source and scanned
// by the real indexer. Prints the time until every row is present, the time until
// every file is analysed with the default worker count, files per second, the peak
// memory of the process and the machine's load.
//
//   indexer_bench [files] [--distinct N] [--dir FOLDER]
//
// Defaults: 10,000 files made of 300 distinct recordings (hard-linked under other
// names), in the folder "vesk-indexer-bench" of the system's temporary folder (kept
// between runs: the recordings are made once; the library folder and database anew).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "db/library_db.hpp"
#include "db/sources.hpp"
#include "indexer/library_indexer.hpp"
#include "indexer/scan_thread.hpp"
#include "indexer/worker_count.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/tools.hpp"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kRate = 44100;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What one recording is: its role picks its sound and its names.
struct Recording {
    std::string role;  // "Kick", "Snare", ... or a loop's instrument
    bool loop = false;
    double seconds = 1;
    double bpm = 120;
    std::string ext;
    fs::path file;
};

// Stereo sound with something for every stage: a pitched body, noise, a pulse.
test::Audio render(const Recording& r, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto frames = static_cast<std::size_t>(r.seconds * kRate);
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    a.samples.resize(frames * 2);
    const double f0 = 40.0 + 400.0 * unit(rng);
    const double beat = 60.0 / r.bpm;
    std::uint32_t seed = static_cast<std::uint32_t>(rng());
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        seed = seed * 1664525U + 1013904223U;
        const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        double v = 0;
        if (r.loop) {
            const double in_beat = std::fmod(t, beat);
            const double hit = std::exp(-in_beat * 30.0);
            v = 0.5 * hit * std::sin(2 * std::numbers::pi * 55.0 * in_beat) + 0.15 * hit * noise
                + 0.12 * std::sin(2 * std::numbers::pi * f0 * t)
                + 0.08 * std::sin(2 * std::numbers::pi * f0 * 1.5 * t);
        } else {
            const double env = std::exp(-t * (3.0 + 6.0 / r.seconds));
            v = env * (0.6 * std::sin(2 * std::numbers::pi * f0 * t) + 0.2 * noise);
        }
        a.samples[2 * i] = static_cast<float>(v);
        a.samples[2 * i + 1] = static_cast<float>(v * 0.9);
    }
    return a;
}

const char* kPacks[] = {"Dusty Vinyl Kit",     "Neon Trap Essentials", "Lo-Fi Tape Sessions",
                        "Deep House Toolkit",  "Cinematic Textures",   "Boom Bap Classics",
                        "Future Garage Vol 2", "Analog Drums",         "Afro House Grooves",
                        "Drill Starter Pack"};
const char* kOneShots[] = {"Kick", "Snare", "Clap", "Hat",   "Open Hat", "Perc",
                           "Tom",  "Rim",   "Bass", "Pluck", "Stab",     "FX"};
const char* kLoops[] = {"Guitar", "Drum", "Keys", "Bass", "Synth", "Perc", "Pad", "Vocal"};
const char* kKeys[] = {"Am", "C", "Dm", "F#m", "G", "Ebm", "Bb", "E"};
const char* kFlavours[] = {"Tight", "Dusty", "Punchy", "Warm", "Crisp", "Dark", "Bright", ""};

// Makes the distinct recordings once; FLAC and MP3 come from WAV through ffmpeg.
bool make_recordings(const fs::path& dir, int distinct, std::vector<Recording>& out) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    fs::create_directories(dir);
    const char* exts[] = {"wav", "flac", "mp3"};
    for (int i = 0; i < distinct; ++i) {
        Recording r;
        r.loop = i % 10 < 3;  // three in ten are loops
        r.seconds = r.loop ? 2.0 + 14.0 * unit(rng) : 0.2 + 1.8 * unit(rng);
        r.bpm = 80.0 + double(rng() % 90);
        r.role =
            r.loop ? kLoops[rng() % std::size(kLoops)] : kOneShots[rng() % std::size(kOneShots)];
        r.ext = exts[i % 3];
        r.file = dir / ("rec" + std::to_string(i) + "." + r.ext);
        out.push_back(r);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex print_mu;
    auto work = [&] {
        for (std::size_t i = next++; i < out.size() && ok; i = next++) {
            const Recording& r = out[i];
            if (fs::exists(r.file))
                continue;
            std::mt19937 local(static_cast<std::uint32_t>(i) * 7919U + 1U);
            const test::Audio audio = render(r, local);
            const fs::path wav = r.file.string() + ".tmp.wav";
            test::write_wav(wav, audio,
                            r.ext == "wav" ? test::WavFormat::Pcm24 : test::WavFormat::Pcm16);
            bool done = true;
            if (r.ext == "wav") {
                fs::rename(wav, r.file);
            } else {
                const fs::path part = r.file.string() + ".part." + r.ext;
                done = test::ffmpeg_convert(wav, part);
                if (done)
                    fs::rename(part, r.file);
                fs::remove(wav);
            }
            if (!done) {
                std::lock_guard lock(print_mu);
                std::fprintf(stderr, "could not make %s\n", r.file.c_str());
                ok = false;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    return ok;
}

// The library folder: every file a hard link to a recording, under a pack name.
int lay_out_library(const fs::path& root, const std::vector<Recording>& recordings, int files) {
    fs::remove_all(root);
    std::mt19937 rng(5);
    std::map<std::string, int> numbers;  // names taken so far, per pack, folder and word
    for (int i = 0; i < files; ++i) {
        const Recording& r = recordings[static_cast<std::size_t>(i) % recordings.size()];
        const std::string pack = kPacks[(i / 7) % std::size(kPacks)];
        std::string rel;
        if (r.loop) {
            const std::string key = kKeys[rng() % std::size(kKeys)];
            const int n = ++numbers[pack + "/" + r.role + (i % 2 == 0 ? "/" : " ")];
            const int bpm = static_cast<int>(r.bpm);
            if (i % 2 == 0)
                rel = pack + "/Loops/" + r.role + "/" + std::to_string(bpm) + " " + key + " "
                      + r.role + " Loop " + std::to_string(n);
            else
                rel = pack + "/Loops/" + r.role + " Loop " + std::to_string(n) + " "
                      + std::to_string(bpm) + " BPM " + key;
        } else {
            const std::string flavour = kFlavours[rng() % std::size(kFlavours)];
            const std::string folder =
                r.role == "Bass" || r.role == "Pluck" || r.role == "Stab" || r.role == "FX"
                    ? "One Shots/" + r.role
                    : "Drums/" + r.role + "s";
            const int n = ++numbers[pack + "/" + folder + "/" + r.role + " " + flavour];
            char number[16];
            std::snprintf(number, sizeof number, "%02d", n);
            rel = pack + "/" + folder + "/" + r.role + (flavour.empty() ? "" : " " + flavour) + " "
                  + number;
        }
        const fs::path link = root / (rel + "." + r.ext);
        fs::create_directories(link.parent_path());
        std::error_code ec;
        fs::create_hard_link(r.file, link, ec);
        if (ec) {
            std::fprintf(stderr, "link %s: %s\n", link.c_str(), ec.message().c_str());
            return -1;
        }
    }
    return files;
}

std::int64_t count(db::Db& library, const char* sql) {
    auto r = library.reader.lock()->query_row(sql, {},
                                              [](const db::Row& row) { return row.integer(0); });
    return r ? *r : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    int distinct = 300;
    fs::path dir = fs::temp_directory_path() / "vesk-indexer-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--distinct" && i + 1 < argc)
            distinct = std::atoi(argv[++i]);
        else
            files = std::atoi(argv[i]);
    }
    if (files <= 0 || distinct <= 0)
        return 2;

    std::printf("load average at start: %s (%u processors)\n", load_average().c_str(),
                std::thread::hardware_concurrency());
    auto t = Clock::now();
    std::vector<Recording> recordings;
    if (!make_recordings(dir / "recordings", distinct, recordings))
        return 1;
    double audio_seconds = 0;
    for (int i = 0; i < files; ++i)
        audio_seconds += recordings[static_cast<std::size_t>(i) % recordings.size()].seconds;
    const fs::path root = dir / "Library";
    if (lay_out_library(root, recordings, files) != files)
        return 1;
    std::printf(
        "library: %d files (%d distinct recordings, %.0f s of audio in all) ready in %.1f s\n",
        files, distinct, audio_seconds, seconds_since(t));

    const fs::path db_file = dir / "library.db";
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(db_file.string() + suffix);
    auto opened = db::open_library_db(db_file);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
        return 1;
    }
    std::shared_ptr<db::Db> library = *opened;
    auto source = db::add_source_row(*library, root.string());
    if (!source) {
        std::fprintf(stderr, "add source failed: %s\n", source.error().message.c_str());
        return 1;
    }
    std::atomic<std::uint64_t> progress_events{0}, changed_events{0};
    auto indexer =
        indexer::start_library_indexer(library, [&](std::string_view name, std::string_view) {
            (name == "index-progress" ? progress_events : changed_events)++;
        });
    if (!indexer) {
        std::fprintf(stderr, "%s\n", indexer.error().message.c_str());
        return 1;
    }
    const unsigned workers = indexer::analysis_worker_count(indexer::available_parallelism());
    const long rss_before = peak_rss_kib();

    const auto start = Clock::now();
    indexer::send_scan_message(**indexer, indexer::scan::Source{*source});
    double scanned_s = -1;
    double analysed_s = -1;
    const double limit_s = 1800;
    while (seconds_since(start) < limit_s) {
        if (scanned_s < 0 && count(*library, "SELECT count(*) FROM samples") >= files)
            scanned_s = seconds_since(start);
        if (scanned_s >= 0
            && count(*library, "SELECT count(*) FROM samples WHERE status != 0") >= files) {
            analysed_s = seconds_since(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(scanned_s < 0 ? 5 : 50));
    }
    if (analysed_s < 0) {
        std::fprintf(stderr, "not done after %.0f s\n", limit_s);
        return 1;
    }
    const std::int64_t failed = count(*library, "SELECT count(*) FROM samples WHERE status = 2");
    const double analysis_only = analysed_s - scanned_s;
    std::printf("scan: %d rows present after %.2f s (target under 3 s)\n", files, scanned_s);
    std::printf(
        "analysis: every file analysed %.1f s after the scan began, %.1f s after the "
        "rows were present, with %u workers (%lld failed)\n",
        analysed_s, analysis_only, workers, static_cast<long long>(failed));
    std::printf(
        "files per second: %.0f over the analysis, %.0f from the scan's start (target "
        "300 or more); %.0f times real time\n",
        files / analysis_only, files / analysed_s, audio_seconds / analysis_only);
    std::printf("peak memory (ru_maxrss): %.1f MiB (%.1f MiB before indexing)\n",
                double(peak_rss_kib()) / 1024.0, double(rss_before) / 1024.0);
    std::printf("events: %llu index-progress, %llu library-changed\n",
                static_cast<unsigned long long>(progress_events.load()),
                static_cast<unsigned long long>(changed_events.load()));
    std::printf("load average at end: %s\n", load_average().c_str());
    std::fflush(stdout);
    // The indexer's threads are never joined; leave without running destructors.
    std::_Exit(0);
}
