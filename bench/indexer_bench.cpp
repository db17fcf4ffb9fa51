// Indexing a new source end to end: a generated library of sample packs (one-shots of
// 0.2 to 2 s, loops of 2 to 16 s, one file in a hundred a track of 1 to 4 minutes;
// WAV, FLAC and MP3) is added as a source and scanned by the real indexer. Prints the
// time until every row is present, the time until every file is analysed with the
// default worker count, files per second, the peak memory of the process and the
// machine's load.
//
//   indexer_bench [files] [--distinct N] [--dir FOLDER]
//
// Defaults: 10,000 files made of 300 distinct recordings (hard-linked under other
// names), in the folder "vesk-indexer-bench" of the system's temporary folder (kept
// between runs: the recordings are made once; the library folder and database anew).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "db/library_db.hpp"
#include "db/sources.hpp"
#include "indexer/library_indexer.hpp"
#include "indexer/scan_thread.hpp"
#include "indexer/worker_count.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "support/sample_library.hpp"

using namespace vesk;
using bench::load_average;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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
    std::vector<bench::Recording> recordings;
    if (!bench::make_recordings(dir / "recordings", distinct, recordings))
        return 1;
    const double audio_seconds = bench::audio_seconds(recordings, files);
    const fs::path root = dir / "Library";
    if (bench::lay_out_library(root, recordings, files) != files)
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
    // The folders are watched as the program watches them.
    auto indexer = indexer::start_library_indexer(
        library,
        [&](std::string_view name, std::string_view) {
            (name == "index-progress" ? progress_events : changed_events)++;
        },
        platform::desktop::dir_watcher_maker());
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
    std::printf("scan: %d rows present after %.2f s (%.0f files/s; target under 3 s)\n", files,
                scanned_s, files / scanned_s);
    std::printf(
        "analysis: every file analysed %.1f s after the scan began, %.1f s after the "
        "rows were present, with %u workers (%lld failed)\n",
        analysed_s, analysis_only, workers, static_cast<long long>(failed));
    std::printf(
        "files per second: %.0f over the analysis, %.0f from the scan's start (target "
        "500 or more); %.0f times real time\n",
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
