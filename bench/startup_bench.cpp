// Start-up of the program with a large library: the time from starting it with --serve
// to its address, and to the first answered "library_stats" as the page sends it, on an
// empty library and on a generated one (see support/library_rows.hpp) whose files are
// all on disk and unchanged, so that the start-up rescan walks them all and writes
// nothing. Cold starts first drop the library file and the program from the system's
// cache (checked: a start whose files kept pages in memory is reported); warm ones
// follow a start. The shared libraries and the folder entries and inodes of the
// library's files stay cached: dropping those takes the whole system's cache, which
// would disturb everything else running. Prints median and worst of each, when the
// start-up rescan was over, and the machine's load.
//
//   startup_bench [rows] [--runs N] [--dir FOLDER] [--program PATH]
//
// Defaults: 100,000 rows, 5 runs each, in the folder "vesk-startup-bench" of the
// system's temporary folder (made anew).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "db/library_db.hpp"
#include "support/library_rows.hpp"
#include "support/program_run.hpp"
#include "support/sample_library.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/tools.hpp"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

struct Start {
    double address_ms = -1;
    double stats_ms = -1;
    double rescan_ms = -1;  // the start-up's folder scans over
    double idle_ms = -1;    // a library_stats once they are, on a new connection
    std::string stats;
};

std::int64_t total_of(const std::string& stats) {
    const auto at = stats.find("\"total\":");
    return at == std::string::npos ? -1 : std::atoll(stats.c_str() + at + 8);
}

Start start_once(const std::string& program, const fs::path& home, std::int64_t watched_sources) {
    Start s;
    const auto t0 = Clock::now();
    bench::RunningProgram app(program, home);
    if (!app.wait_for_address(120))
        fail("the program gave no address:\n" + app.log());
    s.address_ms = ms_since(t0);
    bench::PageClient page(app);
    for (;;) {
        const auto answer = page.call("library_stats", R"({"songsOnly":false})");
        if (answer.ok()) {
            s.stats_ms = ms_since(t0);
            s.stats = answer.body;
            break;
        }
        if (!app.running())
            fail("the program stopped:\n" + app.log());
        if (ms_since(t0) > 120'000)
            fail("no answer to library_stats: " + answer.body);
    }
    // A source is watched once its scan is over: the start-up's scans are over when
    // every source is.
    while (ms_since(t0) < 30'000) {
        const auto p = page.call("index_progress");
        const auto at = p.body.find("\"watching\":");
        if (p.ok() && at != std::string::npos
            && std::atoll(p.body.c_str() + at + 11) >= watched_sources) {
            s.rescan_ms = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bench::PageClient fresh(app);  // a kept-alive connection's later calls wait on its ACKs
    const auto t1 = Clock::now();
    if (fresh.call("library_stats", R"({"songsOnly":false})").ok())
        s.idle_ms = ms_since(t1);
    if (app.stop() != 0)
        fail("the program did not stop cleanly:\n" + app.log());
    return s;
}

void report(const char* what, std::vector<Start> runs) {
    auto line = [&](const char* name, double Start::*field) {
        std::vector<double> ms;
        for (const Start& s : runs)
            ms.push_back(s.*field);
        std::sort(ms.begin(), ms.end());
        std::printf("    %-29s median %8.1f ms  worst %8.1f ms  (", name, ms[ms.size() / 2],
                    ms.back());
        for (const Start& s : runs)
            std::printf(" %.1f", s.*field);
        std::printf(" )\n");
    };
    std::printf("  %s:\n", what);
    line("to the address", &Start::address_ms);
    line("to the first library_stats", &Start::stats_ms);
    line("to the start-up rescan's end", &Start::rescan_ms);
    line("library_stats after it", &Start::idle_ms);
}

// One count of the library file; -1 when it cannot be read.
std::int64_t count(const fs::path& library, const char* sql) {
    auto db = db::Connection::open_read_only(library);
    if (!db)
        return -1;
    return db->query_row(sql, {}, [](const db::Row& row) { return row.integer(0); }).value_or(-1);
}

std::int64_t pending_rows(const fs::path& library) {
    return count(library, "SELECT count(*) FROM samples WHERE status = 0");
}

std::int64_t online_sources(const fs::path& library) {
    return count(library, "SELECT count(*) FROM sources WHERE online = 1 AND hidden = 0");
}

// Small real files of every format the rows name, one per extension: the library's
// files are hard links to them.
void lay_out_files(db::Db& db, const fs::path& root, const fs::path& work) {
    const test::Audio tone = test::tone(440, 0.5, 0.5, 44100, 2);
    const fs::path wav = work / "one.wav";
    test::write_wav(wav, tone, test::WavFormat::Pcm24);
    auto w = db.writer.lock();
    (void)w->execute("UPDATE sources SET path = ? || '/pack' || id", {db::sql_text(root.string())});
    (void)w->execute(
        "UPDATE samples SET path = ? || '/pack' || source_id || '/' || "
        "CASE WHEN dir = '' THEN '' ELSE dir || '/' END || name || ' ' || id || '.' || ext",
        {db::sql_text(root.string())});
    for (const char* ext : {"wav", "aif", "flac", "mp3"}) {
        const fs::path file = work / (std::string("one.") + ext);
        if (!fs::exists(file) && !test::ffmpeg_convert(wav, file))
            fail(std::string("could not make a .") + ext + " file");
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            fail("cannot read " + file.string());
        (void)w->execute("UPDATE samples SET size = ?, mtime = ? WHERE ext = ?",
                         {db::sql_int(st.st_size), db::sql_int(st.st_mtime), db::sql_text(ext)});
    }
    auto paths =
        w->query("SELECT path, ext FROM samples", {},
                 [](const db::Row& row) -> base::Result<std::pair<std::string, std::string>> {
                     VESK_TRY_ASSIGN(std::string path, row.text(0));
                     VESK_TRY_ASSIGN(std::string ext, row.text(1));
                     return std::pair(std::move(path), std::move(ext));
                 });
    if (!paths)
        fail(paths.error().message);
    for (const auto& [path, ext] : *paths) {
        const fs::path link(path);
        std::error_code ec;
        fs::create_directories(link.parent_path(), ec);
        fs::create_hard_link(work / ("one." + ext), link, ec);
        if (ec)
            fail("link " + path + ": " + ec.message());
    }
    (void)w->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100'000;
    int runs = 5;
    fs::path dir = fs::temp_directory_path() / "vesk-startup-bench";
    std::string program = VESK_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--program" && i + 1 < argc)
            program = argv[++i];
        else
            rows = std::atoi(argv[i]);
    }
    if (rows <= 0 || runs <= 0)
        return 2;
    std::printf("load average at start: %s (%u processors)\n", bench::load_average().c_str(),
                std::thread::hardware_concurrency());
    fs::remove_all(dir);
    const fs::path home = dir / "home";
    const fs::path work = dir / "files";
    fs::create_directories(work);

    std::vector<Start> empty;
    empty.push_back(start_once(program, home, 0));  // makes the folders and the library
    const auto empty_folder = bench::program_data_folder(home);
    if (!empty_folder)
        fail("the program made no library file");
    for (int i = 1; i < runs; ++i)
        empty.push_back(start_once(program, home, online_sources(*empty_folder / "library.db")));
    std::printf("empty library (the first start makes its folders):\n");
    report("starts", empty);

    // The generated library in place of the empty one.
    const fs::path library = *empty_folder / "library.db";
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(library.string() + suffix);
    {
        auto opened = db::open_library_db(library);
        if (!opened)
            fail(opened.error().message);
        const auto t0 = Clock::now();
        bench::generate(**opened, rows);
        lay_out_files(**opened, dir / "Library", work);
        std::printf("generated %d rows and their files in %.1f s\n", rows, ms_since(t0) / 1000);
    }
    const std::int64_t pending_before = pending_rows(library);
    const std::int64_t sources = online_sources(library);

    const Start first = start_once(program, home, sources);
    std::printf(
        "%d rows:\n  first start on the generated file: address %.1f ms, "
        "library_stats %.1f ms, rescan over %.1f ms\n",
        rows, first.address_ms, first.stats_ms, first.rescan_ms);
    std::vector<Start> cold, warm;
    int not_dropped = 0;
    for (int i = 0; i < runs; ++i) {
        bool dropped = bench::evict_from_cache(program);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string file = library.string() + suffix;
            if (fs::exists(file) && !bench::evict_from_cache(file))
                dropped = false;
        }
        not_dropped += dropped ? 0 : 1;
        cold.push_back(start_once(program, home, sources));
        warm.push_back(start_once(program, home, sources));
    }
    report("cold (library file and program dropped from the cache)", cold);
    if (not_dropped > 0)
        std::printf("    NOT COLD: %d of the starts had pages of the files still in memory\n",
                    not_dropped);
    report("warm", warm);

    // What the starts answered and whether they changed the library.
    for (const Start& s : cold)
        if (total_of(s.stats) != rows)
            std::printf("WRONG: library_stats answered %s\n", s.stats.c_str());
    const std::int64_t pending_after = pending_rows(library);
    std::printf("library_stats answered: %s\n", warm.back().stats.c_str());
    std::printf("rows waiting for analysis: %lld before the starts, %lld after\n",
                static_cast<long long>(pending_before), static_cast<long long>(pending_after));
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return 0;
}
