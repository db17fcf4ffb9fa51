// Library write throughput: scanned files upserted in batches of 500 (the scan's
// batch size) and analysis results stored in batches of 64 (the writer thread's),
// 100,000 rows each by default. Prints rows per second for each.
//
//   db_writes_bench [rows] [--dir FOLDER]     (default: 100000 in the build folder)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/analysis_queue.hpp"
#include "db/index_text.hpp"
#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"

using namespace vesk;

namespace {

// Fills an empty library with made-up files, then times three write phases in order: inserting the
// files, storing an analysis outcome for each pending job, and updating the same files as changed.
// Each phase feeds the next, since the jobs come from the inserted rows and the update reuses the
// files list with the ids the inserts gave. The inputs are built outside the timed loops, so the
// rates cover the library calls alone. The first call that fails ends the program with status 1.
const char* kWords[] = {"Kick", "Snare", "Clap", "Hat",   "Perc", "Bass",   "Pad",  "Lead", "Vox",
                        "FX",   "Chord", "Arp",  "Pluck", "Keys", "Guitar", "Drum", "Break"};
const char* kDirs[] = {"Drums/Kicks", "Drums/Snares", "Loops/Drums",
                       "Loops/Music", "Bass",         "Synths/Leads",
                       "Vocals",      "FX",           "",
                       "One Shots"};

// Uses the steady clock, so a change of the system time during a run can't distort the figure.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    std::filesystem::path dir = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else
            rows = std::atoi(argv[i]);
    }
    const auto file = dir / "db_writes_bench.db";
    // The -wal and -shm files are SQLite's companions to the database and have to go with it, or a
    // leftover log could meet a new file. Removing a file that isn't there is no error. The update
    // phase also counts on starting from an empty library.
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    auto opened = db::open_library_db(file);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
        return 1;
    }
    db::Db& library = **opened;
    auto source = db::add_source_row(library, "/bench/Library");
    if (!source)
        return 1;

    // A fixed seed gives the same random sequence on each run, so runs can be compared.
    std::mt19937 rng(7);
    // Gives 0 to n - 1, and n must be above 0. The callers pass the lengths of the arrays, 10 for
    // kDirs and 17 for kWords, so a change to either list needs its number changed too.
    auto pick = [&](int n) {
        return static_cast<int>(rng() % static_cast<unsigned>(n));
    };
    std::vector<db::ScannedFile> files;
    files.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        db::ScannedFile f;
        f.dir = kDirs[pick(10)];
        const bool loop = pick(3) == 0;
        // The running number i makes each name, and so each path, unique. About one file in three
        // also gets a tempo from 80 to 179 and a key, which gives the name parsing something to
        // find.
        f.name = std::string(kWords[pick(17)]) + " " + std::to_string(i)
                 + (loop ? " " + std::to_string(80 + pick(100)) + " BPM Am" : "");
        f.ext = pick(10) == 0 ? "mid" : "wav";
        // An empty dir adds no slash of its own, so a file at the top of the source doesn't get a
        // double one.
        f.path = "/bench/Library/" + (f.dir.empty() ? "" : f.dir + "/") + f.name + "." + f.ext;
        f.size = 1000 + i;
        f.mtime = 1700000000;
        f.created = 1600000000;
        files.push_back(std::move(f));
    }

    auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < files.size(); at += 500) {
        // The last batch takes what is left: 1,200 files go in as 500, 500 and 200.
        const std::size_t n = std::min<std::size_t>(500, files.size() - at);
        auto r = db::upsert_scanned_samples(library, *source, "Library",
                                            std::span<const db::ScannedFile>(files.data() + at, n));
        if (!r) {
            std::fprintf(stderr, "upsert failed: %s\n", r.error().message.c_str());
            return 1;
        }
    }
    const double upsert_s = seconds_since(start);
    std::printf("upsert_scanned_samples: %d new files in batches of 500: %.2f s, %.0f rows/s\n",
                rows, upsert_s, rows / upsert_s);

    // Has to come after the inserts, as the jobs are the rows still waiting for analysis. They
    // carry the ids the library gave, which the outcomes need.
    auto jobs = db::pending_analysis_jobs(library, std::nullopt);
    if (!jobs)
        return 1;
    std::vector<db::AnalysisOutcome> outcomes;
    outcomes.reserve(jobs->size());
    for (const db::AnalysisJob& job : *jobs) {
        db::AnalysisOutcome o;
        o.id = job.id;
        // Path, size and mtime are copied from the job unchanged, so the outcome describes the
        // same state of the file that the job did.
        o.path = job.path;
        o.size = job.size;
        o.mtime = job.mtime;
        o.metadata = db::scanned_file_metadata(job.dir, job.name, job.ext);
        if (job.ext == "mid") {
            o.result = db::MidiValues{db::Blob(256, 3), 8.0, 16.0, 4.0};
        } else {
            // Overrides what the name gave, so each audio file has a tempo and rhythm to store,
            // whether or not its name held one.
            o.metadata.bpm = 120.0;
            o.metadata.bpm_source = 3;
            o.metadata.rhythm = records::Rhythm{0.01, 0.5, 0, 4, 4};
            db::AudioValues a;
            a.duration_s = 2.5;
            a.sample_rate = 44100;
            a.channels = 2;
            a.bit_depth = 24;
            a.peak_db = -0.3;
            a.loudness_lufs = -11.0;
            a.peaks = db::Blob(512, 100);
            a.features = std::vector<float>(61, 0.5f);
            o.result = std::move(a);
        }
        // Built last because it reads the metadata, including the tempo set above for audio files.
        o.index_text = db::fts_text("Library", job.dir, job.name, job.ext, o.metadata);
        outcomes.push_back(std::move(o));
    }
    start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < outcomes.size(); at += 64) {
        // The same split as for the files, by 64: 130 outcomes make batches of 64, 64 and 2.
        const std::size_t n = std::min<std::size_t>(64, outcomes.size() - at);
        auto r = db::store_analysis(library,
                                    std::span<const db::AnalysisOutcome>(outcomes.data() + at, n));
        if (!r) {
            std::fprintf(stderr, "store failed: %s\n", r.error().message.c_str());
            return 1;
        }
    }
    const double store_s = seconds_since(start);
    std::printf("store_analysis: %zu results in batches of 64: %.2f s, %.0f rows/s\n",
                outcomes.size(), store_s, static_cast<double>(outcomes.size()) / store_s);

    // A rescan where every file changed: the update path.
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Relies on the new library numbering its rows from 1 in the order they were inserted, so
        // files[0] is row 1 and files[499] is row 500.
        files[i].existing_id = static_cast<std::int64_t>(i + 1);
        // A different size with the same mtime is what makes the file differ from its stored row.
        files[i].size += 1;
    }
    start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < files.size(); at += 500) {
        const std::size_t n = std::min<std::size_t>(500, files.size() - at);
        if (!db::upsert_scanned_samples(library, *source, "Library",
                                        std::span<const db::ScannedFile>(files.data() + at, n)))
            return 1;
    }
    const double rescan_s = seconds_since(start);
    std::printf("upsert_scanned_samples: %d changed files in batches of 500: %.2f s, %.0f rows/s\n",
                rows, rescan_s, rows / rescan_s);
    return 0;
}
