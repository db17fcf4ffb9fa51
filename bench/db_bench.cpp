// Library query timings on a generated library of realistic rows (with a waveform
// and a feature blob of the stored sizes): one page of 100
// in the default order, a text prefix search, text with two filters sorted by name,
// a page sorted by name, and the total count of each; then the time to open the
// existing file, and clients searching at once while rows are written. Prints
// median and 95th percentile per query.
//
//   db_bench [rows ...] [--dir FOLDER]     (default: 100000 1000000 in the build folder)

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

using namespace vesk;

namespace {

const char* kWords[] = {"kick",   "snare", "clap",  "hat",   "perc", "bass",  "pad",
                        "lead",   "vox",   "fx",    "chord", "arp",  "pluck", "keys",
                        "guitar", "drum",  "break", "riser", "tom",  "shaker"};
const char* kAdjectives[] = {"hard",    "soft", "dark",   "warm",   "dirty",
                             "clean",   "deep", "bright", "punchy", "lofi",
                             "vintage", "wide", "tight",  "big",    "analog"};
const char* kDirs[] = {"Drums/Kicks",
                       "Drums/Snares",
                       "Drums/Hats",
                       "Loops/Drums",
                       "Loops/Music",
                       "Bass",
                       "Synths/Leads",
                       "Synths/Pads",
                       "Vocals",
                       "FX",
                       "",
                       "One Shots"};
const char* kCategories[] = {"Kick",  "Snare", "Hat",   "Drums", "Drums", "Bass",
                             "Synth", "Pad",   "Vocal", "FX",    "Perc",  "Keys"};
const char* kExts[] = {"wav", "wav", "wav", "aif", "flac", "mp3"};

void generate(db::Db& db, int rows) {
    std::mt19937 rng(42);
    auto pick = [&](int n) {
        return static_cast<int>(rng() % static_cast<unsigned>(n));
    };
    auto w = db.writer.lock();
    auto tx = db::run_transaction(*w, [&]() -> base::Result<void> {
        for (int s = 1; s <= 40; ++s)
            VESK_TRY(
                w->execute("INSERT INTO sources (id, path, name, added_at) VALUES (?, ?, ?, 1)",
                           {db::sql_int(s), db::sql_text("/lib/pack" + std::to_string(s)),
                            db::sql_text("Pack " + std::to_string(s))}));
        VESK_TRY_ASSIGN(
            auto insert,
            w->prepare(
                "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, duration, "
                "sample_rate, channels, bit_depth, bpm, bpm_source, key_pc, key_mode, key_source, "
                "kind, "
                "category, auto_tags, status, added_at, analysis_version, created, dir_key, "
                "name_key) VALUES (?, ?, ?, ?, ?, ?, 1000, 1, ?, 44100, ?, 24, "
                "?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 9, ?, natsort_key(?4), natsort_key(?5))"));
        VESK_TRY_ASSIGN(auto waveform,
                        w->prepare("INSERT INTO sample_waveforms (sample_id, peaks) VALUES (?, "
                                   "randomblob(512))"));
        VESK_TRY_ASSIGN(auto features,
                        w->prepare("INSERT INTO sample_features (sample_id, features) VALUES (?, "
                                   "randomblob(244))"));
        VESK_TRY_ASSIGN(auto fts,
                        w->prepare("INSERT INTO samples_fts (rowid, text) VALUES (?, ?)"));
        for (int id = 1; id <= rows; ++id) {
            const int d = pick(12);
            const bool loop = d == 3 || d == 4 || pick(4) == 0;
            const std::string word = kWords[pick(20)];
            const std::string adj = kAdjectives[pick(15)];
            const std::string name = adj + "_" + word + "_" + std::to_string(pick(200) + 1)
                                     + (loop ? "_" + std::to_string(80 + pick(100)) + "bpm" : "");
            const int source = pick(40) + 1;
            const std::string dir = kDirs[d];
            const std::string ext = kExts[pick(6)];
            const double duration = loop ? 2.0 + pick(3000) / 100.0 : 0.05 + pick(300) / 100.0;
            const bool has_key = loop ? pick(3) != 0 : pick(4) == 0;
            const int pc = pick(12), mode = loop ? pick(2) : 2;
            std::vector<db::SqlValue> v{
                db::sql_int(id),
                db::sql_int(source),
                db::sql_text("/lib/pack" + std::to_string(source) + "/" + dir + "/" + name + "."
                             + ext + std::to_string(id)),
                db::sql_text(dir),
                db::sql_text(name),
                db::sql_text(ext),
                db::sql_real(duration),
                db::sql_int(pick(3) == 0 ? 1 : 2),
                loop ? db::sql_real(70 + pick(1100) / 10.0) : db::SqlValue(db::SqlNull{}),
                db::sql_int(loop ? 3 : 0),
                has_key ? db::sql_int(pc) : db::SqlValue(db::SqlNull{}),
                has_key ? db::sql_int(mode) : db::SqlValue(db::SqlNull{}),
                db::sql_int(has_key ? 3 : 0),
                db::sql_int(loop ? 1 : 0),
                db::sql_text(kCategories[d]),
                db::sql_text("," + adj + "," + (loop ? "loop," : "")),
                db::sql_int(1'700'000'000 + pick(10'000'000)),
                db::sql_int(1'600'000'000 + pick(1000000))};
            VESK_TRY(insert.execute(v));
            VESK_TRY(waveform.execute({db::sql_int(id)}));
            VESK_TRY(features.execute({db::sql_int(id)}));
            std::string text = adj + " " + word + " " + dir + " pack " + std::to_string(source)
                               + " " + kCategories[d] + " " + (loop ? "loop" : "oneshot one shot")
                               + " " + ext;
            if (has_key)
                text += " "
                        + std::string(db::key_name(db::Key{static_cast<std::uint8_t>(mode),
                                                           static_cast<std::uint8_t>(pc)}));
            VESK_TRY(fts.execute({db::sql_int(id), db::sql_text(text)}));
        }
        return {};
    });
    if (!tx) {
        std::fprintf(stderr, "generate: %s\n", tx.error().message.c_str());
        std::exit(1);
    }
    (void)w->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); ANALYZE");
}

struct Figures {
    double median_ms, p95_ms;
};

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
    const auto p95 = static_cast<std::size_t>(0.95 * static_cast<double>(ms.size() - 1) + 0.5);
    return {ms[ms.size() / 2], ms[p95]};
}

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
    const char* words[] = {"dar", "kick", "soft pad", "loop", "bass", "vox", "clean", "hat"};
    for (const bool shared_lock : {false, true}) {
        std::mutex one_reader;
        std::atomic<bool> stop{false};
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
                        VESK_TRY(w->execute("INSERT INTO samples_fts (rowid, text) VALUES (?, ?)",
                                            {db::sql_int(id), db::sql_text("fresh row")}));
                    }
                    return {};
                });
                w.unlock();
                // About the indexer's rate: 500 rows a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::vector<std::vector<double>> per_client(kClients);
        std::vector<std::thread> clients;
        const auto until = std::chrono::steady_clock::now() + kRun;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                records::QueryRequest r;
                r.filters.songs_only = false;
                for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                    r.filters.text = words[(c + n) % 8];
                    const auto t0 = std::chrono::steady_clock::now();
                    {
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
        stop = true;
        writer.join();
        std::vector<double> all;
        for (auto& v : per_client)
            all.insert(all.end(), v.begin(), v.end());
        std::sort(all.begin(), all.end());
        auto at = [&](double q) {
            return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
        };
        std::printf(
            "  %d clients searching while rows are written, %-18s p50 %7.2f ms p95 "
            "%7.2f ms p99 %7.2f ms, %6.0f queries/s\n",
            kClients, shared_lock ? "one shared reader:" : "reader pool:", at(0.5), at(0.95),
            at(0.99),
            static_cast<double>(all.size()) / std::chrono::duration<double>(kRun).count());
        auto w = db.writer.lock();
        (void)w->execute("DELETE FROM samples WHERE id > ?", {db::sql_int(rows)});
    }
}

void run(const std::filesystem::path& folder, int rows) {
    const auto path = folder / ("bench-wide-" + std::to_string(rows) + ".db");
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
    const int runs = rows >= 1'000'000 ? 21 : 41;
    std::printf("%d rows:\n", rows);
    for (auto& q : queries) {
        q.request.filters.songs_only = false;
        std::int64_t total = 0;
        const Figures page = time_it(runs, [&] {
            auto p = db::query_sample_page(db, q.request);
            if (!p) {
                std::fprintf(stderr, "%s\n", p.error().message.c_str());
                std::exit(1);
            }
            total = p->total;
        });
        const Figures count = time_it(runs, [&] { (void)count_only(db, q.request.filters); });
        std::printf(
            "  %-44s total %7lld | page+count median %8.2f ms p95 %8.2f ms | count "
            "median %8.2f ms p95 %8.2f ms\n",
            q.what, static_cast<long long>(total), page.median_ms, page.p95_ms, count.median_ms,
            count.p95_ms);
    }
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
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = {100'000, 1'000'000};
    for (int n : sizes)
        run(folder, n);
    return 0;
}
