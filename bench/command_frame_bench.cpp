// The command frame's cost per call: "query_samples" through the dispatcher (the
// argument text parsed, the call matched, run as its own task, the page written as
// JSON text and answered) against the same page read from the database alone, and
// against the read plus writing its JSON text. The library is generated as db_bench
// generates it. Prints median and 95th percentile per query and the frame's share.
//
//   command_frame_bench [rows] [--dir FOLDER]     (default: 100000 in the build folder)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/value.hpp"
#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "records/json_text.hpp"
#include "records/library_lists.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "support/dispatcher_call.hpp"
#include "support/library_rows.hpp"
#include "support/page_commands.hpp"

using namespace vesk;

namespace {

using bench::call;
using bench::figures;
using bench::Figures;
using bench::ms_since;

template <class F>
Figures time_it(int runs, F&& f) {
    f();  // warm-up
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(ms_since(t0));
    }
    return figures(std::move(ms));
}

void run(const std::filesystem::path& folder, int rows) {
    const auto path = folder / ("bench-" + std::to_string(rows) + ".db");
    const bool fresh = !std::filesystem::exists(path);
    auto opened = db::open_library_db(path);
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    std::shared_ptr<db::Db> db = *opened;
    if (fresh) {
        const auto t0 = std::chrono::steady_clock::now();
        bench::generate(*db, rows);
        std::printf("generated %d rows in %.1f s\n", rows,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    bench::PageCommands page(db, folder);
    shell::Dispatcher& dispatcher = page.dispatcher;

    struct Query {
        const char* what;
        records::QueryRequest request;
        std::string args;
    };
    std::vector<Query> queries(3);
    queries[0].what = "page of 100, no filter, default order";
    queries[0].args = R"({"request": {"offset": 0, "limit": 100}})";
    queries[1].what = "text prefix search \"dar\"";
    queries[1].request.filters.text = "dar";
    queries[1].args = R"({"request": {"filters": {"text": "dar"}, "offset": 0, "limit": 100}})";
    queries[2].what = "text \"kick\" + wav + tempo 90-130, by name";
    queries[2].request.filters.text = "kick";
    queries[2].request.filters.formats = {"wav"};
    queries[2].request.filters.bpm_min = 90;
    queries[2].request.filters.bpm_max = 130;
    queries[2].request.sort = "name";
    queries[2].args =
        R"({"request": {"filters": {"text": "kick", "formats": ["wav"], "bpmMin": 90,)"
        R"( "bpmMax": 130}, "sort": "name", "offset": 0, "limit": 100}})";
    const int runs = 101;
    std::printf("%d rows, %d runs each (medians; p95 in brackets):\n", rows, runs);
    for (auto& q : queries) {
        q.request.filters.songs_only = false;
        std::size_t bytes = 0;
        auto read = [&] {
            auto p = db::query_sample_page(*db, q.request);
            if (!p) {
                std::fprintf(stderr, "%s\n", p.error().message.c_str());
                std::exit(1);
            }
            return std::move(*p);
        };
        const std::string direct = records::to_json_text(read());
        const std::string framed = call(dispatcher, "query_samples", q.args);
        if (direct != framed) {
            std::fprintf(stderr, "%s: the command answers another page than the query\n", q.what);
            std::exit(1);
        }
        // The three forms take turns within each round, so a busy machine slows them
        // alike; the frame's share is the median of each round's difference.
        std::vector<double> t_query, t_written, t_command, d_query, d_written;
        for (int round = 0; round < runs + 1; ++round) {
            double t[3];
            for (int k = 0; k < 3; ++k) {
                const int form = (round + k) % 3;
                const auto t0 = std::chrono::steady_clock::now();
                if (form == 0) {
                    (void)read();
                } else if (form == 1) {
                    bytes = records::to_json_text(read()).size();
                } else {
                    (void)call(dispatcher, "query_samples", q.args);
                }
                t[form] = ms_since(t0);
            }
            if (round == 0)
                continue;  // warm-up
            t_query.push_back(t[0]);
            t_written.push_back(t[1]);
            t_command.push_back(t[2]);
            d_query.push_back(t[2] - t[0]);
            d_written.push_back(t[2] - t[1]);
        }
        const Figures query = figures(t_query), written = figures(t_written),
                      command = figures(t_command);
        std::printf(
            "  %-44s %6zu bytes | query %7.2f [%7.2f] ms | query+JSON %7.2f [%7.2f] ms | "
            "command %7.2f [%7.2f] ms | frame adds %6.3f ms over the query, %6.3f over "
            "query+JSON\n",
            q.what, bytes, query.median_ms, query.p95_ms, written.median_ms, written.p95_ms,
            command.median_ms, command.p95_ms, figures(d_query).median_ms,
            figures(d_written).median_ms);
    }
    // The frame alone: a command that reads nothing ("index_progress" without an indexer).
    const Figures bare =
        time_it(runs * 10, [&] { (void)call(dispatcher, "index_progress", "{}"); });
    std::printf("  %-44s round trip median %6.3f ms p95 %6.3f ms\n", "frame alone (index_progress)",
                bare.median_ms, bare.p95_ms);
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100'000;
    std::filesystem::path folder = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else
            rows = std::atoi(argv[i]);
    }
    run(folder, rows);
    return 0;
}
