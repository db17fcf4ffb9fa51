// The page's calls one at a time, through the command table as the page sends them,
// on a library the indexer made (for example the one load_bench leaves behind): each
// prefix of a typed word answered by "query_samples" (default order, 100 rows),
// "get_facets" and "library_stats", and the first page of the cleared search. A copy
// of the library is opened, so the file given is left as it is. Prints each call's
// median and 95th percentile, and the database read alone beside the command, whose
// difference is the JSON writing and the command frame. With --commit-between the
// writer commits a one-row change before each call, as the indexer's writer does
// between the page's reads, so that each read starts on a changed file.
//
//   page_calls_bench LIBRARY.db [--runs N] [--commit-between]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/value.hpp"
#include "db/facets.hpp"
#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "records/filters.hpp"
#include "records/library_lists.hpp"
#include "shell/dispatcher.hpp"
#include "support/dispatcher_call.hpp"
#include "support/page_commands.hpp"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using bench::call;
using bench::figures;
using bench::Figures;
using bench::ms_since;

std::string filters_json(const std::string& text) {
    return R"({"songsOnly":false,"text":")" + text + R"(","kind":null,"categories":[]})";
}

std::string query_json(const std::string& text) {
    return R"({"request":{"filters":)" + filters_json(text)
           + R"(,"sort":"relevance","desc":false,"seed":0,"offset":0,"limit":100}})";
}

records::Filters filters_of(const std::string& text) {
    records::Filters f;
    f.songs_only = false;
    f.text = text;
    return f;
}

std::function<void()> before_each = [] {
};

template <class F>
Figures time_runs(int runs, F&& f) {
    f();  // warm-up
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        before_each();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(ms_since(t0));
    }
    return figures(std::move(ms));
}

template <class R>
void must(const R& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path source;
    int runs = 31;
    bool commit_between = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--commit-between")
            commit_between = true;
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            source = a;
    }
    if (source.empty() || !fs::exists(source) || runs <= 0) {
        std::fprintf(stderr, "usage: page_calls_bench LIBRARY.db [--runs N]\n");
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / "vesk-page-calls-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* suffix : {"", "-wal"}) {
        const fs::path from = source.string() + suffix;
        if (fs::exists(from))
            fs::copy_file(from, work / ("library.db" + std::string(suffix)));
    }
    auto opened = db::open_library_db(work / "library.db");
    must(opened, "open");
    std::shared_ptr<db::Db> db = *opened;
    bench::PageCommands page(db, work);
    shell::Dispatcher& dispatcher = page.dispatcher;

    if (commit_between)
        before_each = [&] {
            auto w = db->writer.lock();
            must(w->execute("INSERT OR REPLACE INTO settings VALUES ('page-calls-bench', ?)",
                            {db::SqlValue(std::int64_t{std::rand()})}),
                 "commit");
        };
    std::printf("%s%s, %d runs each: median [p95] ms, the database read alone, then the command\n",
                source.c_str(), commit_between ? " (the writer commits before each call)" : "",
                runs);
    auto line = [](const std::string& what, Figures read, Figures command, std::size_t bytes) {
        std::printf("  %-26s read %7.3f [%7.3f]  command %7.3f [%7.3f]  %7zu bytes\n", what.c_str(),
                    read.median_ms, read.p95_ms, command.median_ms, command.p95_ms, bytes);
    };
    for (const std::string word : {"kick", "snare", "dusty", "loop", "am", ""}) {
        for (std::size_t n = word.empty() ? 0 : 1; n <= word.size(); ++n) {
            const std::string text = word.substr(0, n);
            records::QueryRequest request;
            request.filters = filters_of(text);
            request.limit = 100;
            const std::string args = query_json(text);
            const std::size_t bytes = call(dispatcher, "query_samples", args).size();
            line("query_samples \"" + text + "\"",
                 time_runs(runs, [&] { must(db::query_sample_page(*db, request), "query"); }),
                 time_runs(runs, [&] { (void)call(dispatcher, "query_samples", args); }), bytes);
            const std::string facet_args = "{\"filters\":" + filters_json(text) + "}";
            line("get_facets \"" + text + "\"",
                 time_runs(runs, [&] { must(db::facet_counts(*db, request.filters), "facets"); }),
                 time_runs(runs, [&] { (void)call(dispatcher, "get_facets", facet_args); }),
                 call(dispatcher, "get_facets", facet_args).size());
        }
    }
    const std::string stats_args = R"({"songsOnly":false})";
    line("library_stats",
         time_runs(runs, [&] { must(db::library_stats_counts(*db, false), "stats"); }),
         time_runs(runs, [&] { (void)call(dispatcher, "library_stats", stats_args); }),
         call(dispatcher, "library_stats", stats_args).size());
    line("index_progress (frame)", time_runs(runs, [] {}),
         time_runs(runs, [&] { (void)call(dispatcher, "index_progress", "{}"); }), 0);
    return 0;
}
