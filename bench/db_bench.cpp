// Library query timings on a generated library of realistic rows (with a waveform
// and a feature blob of the stored sizes): one page of 100
// in the default order, a text prefix search, text with two filters sorted by name,
// a page sorted by name, and the total count of each; then the time to open the
// existing file, and clients searching at once while rows are written. Prints
// median and 95th percentile per query.
//
//   db_bench [rows ...] [--dir FOLDER] [--text]   (default: 100000 1000000 in the build
//   folder; --text: only the text searches, more of them, and no count alone;
//   --only WORDS: only the queries whose label holds WORDS)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "db/search_text.hpp"
#include "db/stored_codes.hpp"
#include "support/library_rows.hpp"

using namespace vesk;
using vesk::bench::generate;

namespace {

// Each size given to main goes through run, which opens or builds that size's database file, then
// times a list of prepared requests with time_it, and passes the same open library on to
// concurrent. time_it reduces the runs of one callable to the Figures pair, in milliseconds. The
// full pass adds a bare count for each request, the client test and the reopen; the text pass ends
// after its searches. A database file stays in the folder afterwards, so a later run with the same
// size skips the generation.
struct Figures {
    double median_ms, p95_ms;
};

// Calls f once untimed and then runs times, and reads both figures out of the sorted times by
// index. runs must be at least 1, since both lookups need an element.
template <class F>
Figures time_it(int runs, F&& f) {
    f();  // warm-up
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    // Adding 0.5 before the cast rounds to the nearest index. With 41 runs it is 0.95 * 40 + 0.5 =
    // 38.5, so index 38; with 5 runs it is 4.3, so index 4, the slowest run.
    const auto p95 = static_cast<std::size_t>(0.95 * static_cast<double>(ms.size() - 1) + 0.5);
    return {ms[ms.size() / 2], ms[p95]};
}

// Builds the WHERE clause from the filters on each call, so the time taken covers preparing the
// query as well as running it. Gives -1 when the query yields no value.
std::int64_t count_only(db::Db& db, const records::Filters& f) {
    const auto q = db::prepare_query(f);
    const auto w = db::where_clause(q, db::OmittedFacet::none, db::unix_now());
    auto r = db.reader.lock()->query_row(
        "SELECT COUNT(*) FROM samples s " + w.join_sql + " WHERE " + w.where_sql, w.values,
        [](const db::Row& row) { return row.integer(0); });
    return r ? *r : -1;
}

// Clients searching text at once while a writer commits batches of 50 new rows ten
// times a second, as
// the page does while the indexer works: with the pool of read connections, and
// with every read taking one shared lock (as with a single read connection).
void concurrent(db::Db& db, int rows) {
    constexpr int kClients = 8;
    constexpr auto kRun = std::chrono::seconds(4);
    // The client loop indexes this list modulo 8, so the two must change together.
    const char* words[] = {"dar", "kick", "soft pad", "loop", "bass", "vox", "clean", "hat"};
    // The pool goes first, then the shared lock. Each pass has its own writer, clients and
    // figures.
    for (const bool shared_lock : {false, true}) {
        std::mutex one_reader;
        std::atomic<bool> stop{false};
        // New ids start a million above the generated count, for example at 1,100,000 for 100,000
        // rows, which keeps them apart from the ids up to rows and lets the DELETE below find them
        // by id alone.
        std::atomic<std::int64_t> next_id{rows + 1'000'000};
        std::thread writer([&] {
            while (!stop.load()) {
                auto w = db.writer.lock();
                (void)db::run_transaction(*w, [&]() -> base::Result<void> {
                    for (int i = 0; i < 50; ++i) {
                        const std::int64_t id = next_id.fetch_add(1);
                        VESK_TRY(w->execute(
                            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, "
                            "mtime, added_at) VALUES (?, 1, ?, 'New', ?, 'wav', 1, 1, 1)",
                            {db::sql_int(id), db::sql_text("/new/" + std::to_string(id)),
                             db::sql_text("fresh " + std::to_string(id))}));
                        // The text row takes the sample's id as its rowid, which ties the two
                        // tables together. Both inserts are in one transaction, so a batch is
                        // committed with its text.
                        VESK_TRY(w->execute("INSERT INTO samples_fts (rowid, text) VALUES (?, ?)",
                                            {db::sql_int(id), db::sql_text("fresh row")}));
                    }
                    return {};
                });
                // The write connection is given back before the sleep; holding it would keep it
                // locked for the whole pause between batches.
                w.unlock();
                // About the indexer's rate: 500 rows a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Sized before any client starts and not resized after, so each thread can append to its
        // own inner vector without a lock.
        std::vector<std::vector<double>> per_client(kClients);
        std::vector<std::thread> clients;
        // One deadline for all clients, checked before each query. A query begun just before it
        // still finishes and is counted.
        const auto until = std::chrono::steady_clock::now() + kRun;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                records::QueryRequest r;
                r.filters.songs_only = false;
                for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                    // Each client starts at a different word and steps through the list, so they
                    // don't all ask for the same text at once. Client 3 on its sixth round (n = 5)
                    // takes index 8 % 8 = 0, "dar".
                    r.filters.text = words[(c + n) % 8];
                    // The clock starts before the lock is taken, so in the shared pass the wait
                    // for the other clients is part of the query's time.
                    const auto t0 = std::chrono::steady_clock::now();
                    {
                        // Made unlocked and locked only in the shared pass; its scope ends before
                        // the time is recorded, so the lock covers the query alone.
                        std::unique_lock<std::mutex> hold(one_reader, std::defer_lock);
                        if (shared_lock)
                            hold.lock();
                        (void)db::query_sample_page(db, r);
                    }
                    per_client[c].push_back(std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - t0)
                                                .count());
                }
            });
        for (auto& t : clients)
            t.join();
        // Set only after the clients have joined, so the writer is at work during every timed
        // query. It sees the flag after its current batch and pause.
        stop = true;
        writer.join();
        std::vector<double> all;
        for (auto& v : per_client)
            all.insert(all.end(), v.begin(), v.end());
        std::sort(all.begin(), all.end());
        // Truncates to an index in the sorted times: of 1,000 queries, p99 is 0.99 * 999 = 989.01,
        // so entry 989.
        auto at = [&](double q) {
            return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
        };
        std::printf(
            "  %d clients searching while rows are written, %-18s p50 %7.2f ms p95 "
            "%7.2f ms p99 %7.2f ms, %6.0f queries/s\n",
            kClients, shared_lock ? "one shared reader:" : "reader pool:", at(0.5), at(0.95),
            at(0.99),
            static_cast<double>(all.size()) / std::chrono::duration<double>(kRun).count());
        // Takes the pass's new samples out again, so the second pass doesn't start with a larger
        // samples table. The writer has been joined by now, so nothing else here wants this
        // connection.
        auto w = db.writer.lock();
        (void)w->execute("DELETE FROM samples WHERE id > ?", {db::sql_int(rows)});
    }
}

records::QueryRequest text_request(const char* text, const char* sort = "") {
    records::QueryRequest r;
    r.filters.text = text;
    r.sort = sort;
    return r;
}

// Does one size from start to end. An open or page query that fails ends the whole program with
// status 1, because figures from a broken library would mean nothing.
void run(const std::filesystem::path& folder, int rows, bool text_only, const std::string& only) {
    const auto path = folder / ("bench-wide-" + std::to_string(rows) + ".db");
    // Must be asked before the open below, which creates a missing file.
    const bool fresh = !std::filesystem::exists(path);
    // A file written by an earlier version runs its schema steps here, once.
    const auto opening = std::chrono::steady_clock::now();
    auto opened = db::open_library_db(path);
    if (!fresh)
        std::printf(
            "first open of the file: %.1f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening)
                .count());
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    // A reference into opened, which has to stay alive until the last query and the concurrent
    // test are over.
    db::Db& db = **opened;
    if (fresh) {
        const auto t0 = std::chrono::steady_clock::now();
        generate(db, rows);
        std::printf("generated %d rows in %.1f s\n", rows,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    struct Query {
        const char* what;
        records::QueryRequest request;
    };
    std::vector<Query> queries(4);
    queries[0].what = "page of 100, no filter, default order";
    queries[1].what = "text prefix search \"dar\"";
    queries[1].request.filters.text = "dar";
    queries[2].what = "text \"kick\" + wav + tempo 90-130, by name";
    queries[2].request.filters.text = "kick";
    queries[2].request.filters.formats = {"wav"};
    queries[2].request.filters.bpm_min = 90;
    queries[2].request.filters.bpm_max = 130;
    queries[2].request.sort = "name";
    queries[3].what = "page of 100 at offset 5000, by name";
    queries[3].request.sort = "name";
    queries[3].request.offset = 5000;
    if (text_only) {
        // Index 3 goes before index 0, since erasing the first entry would shift the others down.
        // What remains is the "dar" search and the filtered "kick" search.
        queries.erase(queries.begin() + 3);
        queries.erase(queries.begin());
        queries.push_back({"one letter \"d\"", text_request("d")});
        queries.push_back({"two letters \"da\"", text_request("da")});
        queries.push_back({"word \"kick\"", text_request("kick")});
        queries.push_back({"two words \"dark kick\"", text_request("dark kick")});
        queries.push_back({"cut word \"lo-fi\"", text_request("lo-fi")});
        queries.push_back({"\"dar\" page 3", text_request("dar")});
        // Changes the entry just added: an offset of 200 with pages of 100 skips two pages and
        // gives the third.
        queries.back().request.offset = 200;
        queries.push_back({"\"kick\" by name", text_request("kick", "name")});
        queries.push_back({"\"dar\" by tempo", text_request("dar", "bpm")});
        queries.push_back({"\"kick\" one-shots", text_request("kick")});
        queries.back().request.filters.kind = "oneshot";
    }
    // Fewer runs at a million rows, to keep the total time down. Both counts are odd, so the
    // median is a real middle entry: index 10 of 21 or 20 of 41.
    const int runs = rows >= 1'000'000 ? 21 : 41;
    std::printf("%d rows:\n", rows);
    for (auto& q : queries) {
        // A plain substring match that minds upper and lower case; an empty word list keeps every
        // query.
        if (!only.empty() && std::string(q.what).find(only) == std::string::npos)
            continue;
        q.request.filters.songs_only = false;
        std::int64_t total = 0;
        const Figures page = time_it(runs, [&] {
            auto p = db::query_sample_page(db, q.request);
            if (!p) {
                std::fprintf(stderr, "%s\n", p.error().message.c_str());
                std::exit(1);
            }
            // Kept from the last run only to be printed, so a reader can see how many rows the
            // query matched.
            total = p->total;
        });
        if (text_only) {
            std::printf("  %-44s total %7lld | page+count median %8.2f ms p95 %8.2f ms\n", q.what,
                        static_cast<long long>(total), page.median_ms, page.p95_ms);
            continue;
        }
        const Figures count = time_it(runs, [&] { (void)count_only(db, q.request.filters); });
        std::printf(
            "  %-44s total %7lld | page+count median %8.2f ms p95 %8.2f ms | count "
            "median %8.2f ms p95 %8.2f ms\n",
            q.what, static_cast<long long>(total), page.median_ms, page.p95_ms, count.median_ms,
            count.p95_ms);
    }
    if (text_only)
        return;
    concurrent(db, rows);
    // Opening the file as a start does, once its schema version is current.
    const Figures open = time_it(5, [&] {
        auto again = db::open_library_db(path);
        if (!again)
            std::exit(1);
    });
    std::printf("  %-44s median %8.2f ms p95 %8.2f ms\n", "open an existing library",
                open.median_ms, open.p95_ms);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    std::filesystem::path folder = std::filesystem::current_path();
    bool text_only = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--text")
            text_only = true;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    // The defaults apply only when no size was given; options alone, such as --text, still run
    // both.
    if (sizes.empty())
        sizes = {100'000, 1'000'000};
    for (int n : sizes)
        run(folder, n, text_only, only);
    return 0;
}
