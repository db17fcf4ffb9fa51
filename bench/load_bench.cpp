// The program under load while it indexes: 50 clients, each on one kept-alive
// connection, call the page's commands back to back against the program started with
// --serve, while a new source of generated sample packs (see support/sample_library.hpp)
// is scanned and analysed. Two loads, each on a fresh library that indexes beside it:
//
//   search  every client types words a letter at a time, each prefix answered by
//           "query_samples" as the page asks for it (default order, first page of 100);
//   page    what one person's page sends: the same typed searches, each answered by
//           its first page, the side panel's facets and the library's counts, then a
//           scroll through the next pages and now and then the indexer's progress.
//
// Prints, for each load, the calls' median, 95th and 99th percentile and worst time and
// the calls per second while the library indexes and after, the program's context
// switches per second in each phase and the processors it used, with the processor
// time of its command threads per call (summed over its threads; a thread that ended
// in the phase takes its own along), the indexing rate meanwhile, the machine's load,
// and every call that failed.
//
//   load_bench [files] [--load search|page|both] [--clients N] [--seconds S]
//              [--typing MS] [--distinct N] [--dir FOLDER] [--program PATH]
//
// Defaults: both loads, 10,000 files of 300 distinct recordings, 50 clients, calls for at
// least 60 s and until the indexing is over plus 10 s; --typing MS spaces each client's
// keystrokes (0: back to back). The recordings are kept in the folder
// "vesk-indexer-bench" of the system's temporary folder (shared with indexer_bench), the
// program's home and library folder made anew below it for each load.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "db/connection.hpp"
#include "support/program_run.hpp"
#include "support/sample_library.hpp"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Call {
    int kind;     // index into kKinds
    double at_s;  // sent, from the start of the indexing
    double ms;    // until the whole answer was read
};

const char* kKinds[] = {"query_samples", "get_facets", "library_stats", "index_progress"};

struct Step {
    int kind;
    std::string args;
    bool keystroke = false;  // sent as a letter is typed (paced by --typing)
};

std::string filters_json(const std::string& text) {
    return R"({"songsOnly":false,"text":")" + text + R"(","kind":null,"categories":[]})";
}

// The page's default order and page size.
std::string query_json(const std::string& text, int page) {
    return R"({"request":{"filters":)" + filters_json(text)
           + R"(,"sort":"relevance","desc":false,"seed":0,"offset":)" + std::to_string(page * 100)
           + R"(,"limit":100}})";
}

const char* kWords[] = {"kick", "snare", "dusty", "loop", "bass", "hat", "pad", "am"};

// Only the searches: one word after another, typed a letter at a time.
std::vector<Step> search_script(int client) {
    std::vector<Step> steps;
    for (int w = 0; w < 8; ++w) {
        const std::string word = kWords[(client + w) % 8];
        for (std::size_t n = 1; n <= word.size(); ++n)
            steps.push_back({0, query_json(word.substr(0, n), 0), true});
    }
    return steps;
}

// What one person's page sends: a search typed a letter at a time, each answered by
// its first page, the facets and the counts; a scroll through the next pages; now and
// then the progress.
std::vector<Step> page_script(int client) {
    const std::string word = kWords[client % 8];
    std::vector<Step> steps;
    for (std::size_t n = 1; n <= word.size(); ++n) {
        const std::string text = word.substr(0, n);
        steps.push_back({0, query_json(text, 0), true});
        steps.push_back({1, "{\"filters\":" + filters_json(text) + "}"});
        steps.push_back({2, R"({"songsOnly":false})"});
    }
    for (int page = 1; page <= 3; ++page)
        steps.push_back({0, query_json(word, page)});
    steps.push_back({3, "{}"});
    steps.push_back({0, query_json("", 0), true});  // the search cleared
    return steps;
}

struct Failure {
    std::string cmd;
    std::string what;
};

// What the threads of the program have used so far: context switches (voluntary and
// not) and processor time, all threads' and the command threads' own.
struct ThreadUse {
    std::int64_t switches = 0;
    double cpu_s = 0;
    double command_cpu_s = 0;

    ThreadUse operator-(const ThreadUse& o) const {
        return {switches - o.switches, cpu_s - o.cpu_s, command_cpu_s - o.command_cpu_s};
    }
};

ThreadUse thread_use(pid_t pid) {
    ThreadUse use;
    const double tick_s = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("voluntary_ctxt_switches:")
                || line.starts_with("nonvoluntary_ctxt_switches:"))
                use.switches += std::atoll(line.c_str() + line.find(':') + 1);
        // "tid (name) state ...": user and system time are the 12th and 13th fields
        // after the name.
        std::ifstream stat_in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_in)), {});
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12)
                ticks += std::atof(field.c_str());
        use.cpu_s += ticks * tick_s;
        if (stat.compare(open + 1, 8, "vesk-cmd") == 0)
            use.command_cpu_s += ticks * tick_s;
    }
    return use;
}

void report(const char* phase, std::vector<Call> calls, double seconds, const ThreadUse& use) {
    if (calls.empty()) {
        std::printf("  %-22s no calls\n", phase);
        return;
    }
    auto line = [&](const char* what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        auto at = [&](double q) {
            return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
        };
        std::printf(
            "    %-16s p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  worst %8.2f ms  %7.1f calls/s "
            "(%zu)\n",
            what, at(0.5), at(0.95), at(0.99), ms.back(), static_cast<double>(ms.size()) / seconds,
            ms.size());
    };
    std::printf(
        "  %s (%.1f s, %.0f context switches/s, the program on %.2f processors, its command "
        "threads %.2f ms of processor a call):\n",
        phase, seconds, static_cast<double>(use.switches) / seconds, use.cpu_s / seconds,
        use.command_cpu_s * 1000 / static_cast<double>(calls.size()));
    std::vector<double> all;
    std::map<int, std::vector<double>> by_kind;
    for (const Call& c : calls) {
        all.push_back(c.ms);
        by_kind[c.kind].push_back(c.ms);
    }
    if (by_kind.size() > 1)
        line("every call", all);
    for (auto& [kind, ms] : by_kind)
        line(kKinds[kind], ms);
}

std::int64_t count(db::Connection& c, const char* sql) {
    auto r = c.query_row(sql, {}, [](const db::Row& row) { return row.integer(0); });
    return r ? *r : -1;
}

struct Options {
    int files = 10000;
    int clients = 50;
    double min_seconds = 60;
    double typing_ms = 0;
    fs::path dir;
    std::string program;
};

// One load on a fresh library of `options.files` files: false when the program failed
// or a call was refused.
bool run_load(const char* name, std::vector<Step> (*script_of)(int),
              const std::vector<bench::Recording>& recordings, const Options& options) {
    std::printf("\n== load \"%s\": load average %s\n", name, bench::load_average().c_str());
    const fs::path home = options.dir / "load-home";
    fs::remove_all(home);
    const fs::path root = home / "Library";
    if (bench::lay_out_library(root, recordings, options.files) != options.files)
        return false;

    bench::RunningProgram app(options.program, home);
    if (!app.wait_for_address(60)) {
        std::fprintf(stderr, "the program gave no address:\n%s\n", app.log().c_str());
        return false;
    }
    const auto folder = app.data_folder();
    auto watch = folder ? db::Connection::open_read_only(*folder / "library.db")
                        : base::Result<db::Connection>(base::fail("no data folder"));
    if (!watch) {
        std::fprintf(stderr, "cannot read the library: %s\n", watch.error().message.c_str());
        return false;
    }
    const std::int64_t rows_before = count(*watch, "SELECT count(*) FROM samples");
    const int files = options.files;

    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<Call> calls;
    std::vector<Failure> failures;
    std::atomic<int> connected{0};
    Clock::time_point start{};
    std::atomic<bool> started{false};
    const auto typing = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(options.typing_ms));
    std::vector<std::thread> threads;
    for (int c = 0; c < options.clients; ++c)
        threads.emplace_back([&, c] {
            bench::PageClient page(app);
            const std::vector<Step> script = script_of(c);
            std::vector<Call> mine;
            std::vector<Failure> failed;
            // The connection is opened before the indexing starts.
            if (!page.call("index_progress").ok())
                failed.push_back({"index_progress", "the first call failed"});
            connected++;
            while (!started.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Clock::time_point next_key = Clock::now();
            for (std::size_t n = static_cast<std::size_t>(c) * 7; !stop.load(); ++n) {
                const Step& step = script[n % script.size()];
                if (step.keystroke && typing.count() > 0) {
                    std::this_thread::sleep_until(next_key);
                    next_key = std::max(next_key + typing, Clock::now());
                }
                const auto t0 = Clock::now();
                const auto answer = page.call(kKinds[step.kind], step.args);
                const auto t1 = Clock::now();
                if (!answer.ok())
                    failed.push_back({kKinds[step.kind], answer.sent
                                                             ? std::to_string(answer.status) + " "
                                                                   + answer.body.substr(0, 200)
                                                             : "no answer"});
                mine.push_back({step.kind, std::chrono::duration<double>(t0 - start).count(),
                                std::chrono::duration<double, std::milli>(t1 - t0).count()});
            }
            std::lock_guard lock(mu);
            calls.insert(calls.end(), mine.begin(), mine.end());
            failures.insert(failures.end(), failed.begin(), failed.end());
        });
    while (connected.load() < options.clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    bench::PageClient control(app);
    const ThreadUse use_at_start = thread_use(app.pid());
    std::optional<ThreadUse> use_at_analysed;
    start = Clock::now();
    started = true;
    nlohmann::json add_args;
    add_args["paths"] = nlohmann::json::array({root.string()});
    const auto added = control.call("add_sources", add_args.dump());
    const double add_ms = seconds_since(start) * 1000;
    if (!added.ok()) {
        std::fprintf(stderr, "add_sources failed: %s\n", added.body.c_str());
        stop = true;
        for (auto& t : threads)
            t.join();
        return false;
    }
    double rows_s = -1, analysed_s = -1;
    const double limit_s = 1800;
    while (seconds_since(start) < limit_s) {
        const std::int64_t rows = count(*watch, "SELECT count(*) FROM samples") - rows_before;
        if (rows_s < 0 && rows >= files)
            rows_s = seconds_since(start);
        if (rows_s >= 0
            && count(*watch, "SELECT count(*) FROM samples WHERE status != 0") - rows_before
                   >= files) {
            analysed_s = seconds_since(start);
            use_at_analysed = thread_use(app.pid());
            break;
        }
        if (!app.running())
            break;
        // Counting the analysed rows reads the whole table: not too often.
        std::this_thread::sleep_for(std::chrono::milliseconds(rows_s < 0 ? 10 : 100));
    }
    const double until_s = std::max(options.min_seconds, analysed_s + 10);
    while (app.running() && seconds_since(start) < until_s)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ThreadUse use_at_end = thread_use(app.pid());
    stop = true;
    for (auto& t : threads)
        t.join();
    const double total_s = seconds_since(start);
    const bool alive = app.running();

    // The answers the page would show once the indexing is over.
    const auto stats = control.call("library_stats", R"({"songsOnly":false})");
    const auto page = control.call("query_samples", query_json("", 0));
    const std::int64_t failed_rows = count(*watch, "SELECT count(*) FROM samples WHERE status = 2");

    std::printf("add_sources answered in %.1f ms\n", add_ms);
    if (analysed_s < 0) {
        std::printf("indexing not over after %.0f s%s\n", seconds_since(start),
                    alive ? "" : " (the program stopped)");
    } else {
        std::printf(
            "indexing meanwhile: %d rows present after %.2f s (%.0f files/s), every file "
            "analysed after %.1f s (%.0f files/s), %lld failed\n",
            files, rows_s, files / rows_s, analysed_s, files / analysed_s,
            static_cast<long long>(failed_rows));
    }
    if (options.typing_ms > 0)
        std::printf("%d clients on kept-alive connections, a letter typed every %.0f ms:\n",
                    options.clients, options.typing_ms);
    else
        std::printf("%d clients on kept-alive connections, calls back to back:\n", options.clients);
    std::vector<Call> during, after;
    const double boundary = analysed_s < 0 ? total_s : analysed_s;
    for (const Call& c : calls)
        (c.at_s < boundary ? during : after).push_back(c);
    const ThreadUse use_at_boundary = use_at_analysed.value_or(use_at_end);
    report("while the library indexes", during, boundary, use_at_boundary - use_at_start);
    report("after", after, total_s - boundary, use_at_end - use_at_boundary);
    std::printf("answers after the run: library_stats %s\n  first page %.160s...\n",
                stats.body.c_str(), page.body.c_str());
    std::printf("failed calls: %zu\n", failures.size());
    for (std::size_t i = 0; i < failures.size() && i < 10; ++i)
        std::printf("  %s: %s\n", failures[i].cmd.c_str(), failures[i].what.c_str());
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    if (!alive) {
        std::printf("the program stopped during the run:\n%s\n", app.log().c_str());
        return false;
    }
    std::printf("program stopped with %d\n", app.stop());
    return failures.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.dir = fs::temp_directory_path() / "vesk-indexer-bench";
    options.program = VESK_PROGRAM;
    int distinct = 300;
    std::string load = "both";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            options.dir = argv[++i];
        else if (arg == "--distinct" && i + 1 < argc)
            distinct = std::atoi(argv[++i]);
        else if (arg == "--clients" && i + 1 < argc)
            options.clients = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            options.min_seconds = std::atof(argv[++i]);
        else if (arg == "--typing" && i + 1 < argc)
            options.typing_ms = std::atof(argv[++i]);
        else if (arg == "--program" && i + 1 < argc)
            options.program = argv[++i];
        else if (arg == "--load" && i + 1 < argc)
            load = argv[++i];
        else
            options.files = std::atoi(argv[i]);
    }
    if (options.files <= 0 || distinct <= 0 || options.clients <= 0
        || (load != "search" && load != "page" && load != "both"))
        return 2;

    std::printf("load average at start: %s (%u processors), program %s\n",
                bench::load_average().c_str(), std::thread::hardware_concurrency(),
                options.program.c_str());
    std::vector<bench::Recording> recordings;
    if (!bench::make_recordings(options.dir / "recordings", distinct, recordings))
        return 1;
    std::printf("library: %d files, %.0f s of audio\n", options.files,
                bench::audio_seconds(recordings, options.files));
    bool ok = true;
    if (load != "page")
        ok = run_load("search", search_script, recordings, options) && ok;
    if (load != "search")
        ok = run_load("page", page_script, recordings, options) && ok;
    return ok ? 0 : 1;
}
