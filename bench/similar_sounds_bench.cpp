// Similar sounds opened from a row, as the page asks for them: "find_similar" through
// the dispatcher over the program's command table, on a generated library of analysed
// samples (one-shots, loops and tracks of 30 s to 8 min with tempo, key and
// subdivision). Songs mode ranks compatible tracks from the library's tempo and key
// rows; samples mode ranks the target's category group by timbre from the cached
// similarity index, built on the first call after the library changed (cold) and
// reused after (warm). Prints median and 95th percentile per call.
//
//   similar_sounds_bench [rows] [--dir FOLDER]     (default: 100000 in the build folder)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/value.hpp"
#include "db/library_db.hpp"
#include "db/schema.hpp"
#include "records/feature_blob.hpp"
#include "records/rhythm.hpp"
#include "shell/app_state.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "support/dispatcher_call.hpp"
#include "support/page_commands.hpp"

using namespace vesk;

namespace {

using bench::call;
using bench::figures;
using bench::Figures;
using bench::ms_since;

const char* kCategories[] = {"Kick", "Snare", "Hat", "Perc", "Bass",  "Synth",
                             "Pad",  "Vocal", "FX",  "Keys", "Drums", "Guitar"};

// Every third row is a track of 30 s or more; the rest are one-shots and short loops.
// Feature vectors cluster by category, as analysed libraries do.
void generate(db::Db& db, int rows) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    auto pick = [&](int n) {
        return static_cast<int>(rng() % static_cast<unsigned>(n));
    };
    auto w = db.writer.lock();
    auto tx = db::run_transaction(*w, [&]() -> base::Result<void> {
        for (int s = 1; s <= 8; ++s)
            VESK_TRY(
                w->execute("INSERT INTO sources (id, path, name, added_at) VALUES (?, ?, ?, 1)",
                           {db::sql_int(s), db::sql_text("/lib/pack" + std::to_string(s)),
                            db::sql_text("Pack " + std::to_string(s))}));
        VESK_TRY_ASSIGN(
            auto insert,
            w->prepare("INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, "
                       "duration, sample_rate, channels, bit_depth, bpm, bpm_source, key_pc, "
                       "key_mode, key_source, kind, category, rhythm, status, "
                       "added_at, analysis_version) VALUES (?, ?, ?, '', ?, 'wav', 1000, 1, ?, "
                       "44100, 2, 24, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1, ?)"));
        // The feature vectors live in a table of their own, beside the rows.
        VESK_TRY_ASSIGN(
            auto insert_features,
            w->prepare("INSERT INTO sample_features (sample_id, features) VALUES (?, ?)"));
        VESK_TRY_ASSIGN(auto fts,
                        w->prepare("INSERT INTO samples_fts (rowid, text) VALUES (?, ?)"));
        std::vector<float> features(records::kFeatureCount);
        for (int id = 1; id <= rows; ++id) {
            const bool track = id % 3 == 0;
            const bool loop = track || pick(4) == 0;
            const int category = pick(12);
            for (std::size_t d = 0; d < features.size(); ++d)
                features[d] = static_cast<float>(category * ((d % 7) + 1)) + 2.0f * noise(rng);
            const double duration =
                track ? 30.0 + pick(45000) / 100.0
                      : (loop ? 2.0 + pick(2500) / 100.0 : 0.05 + pick(300) / 100.0);
            const bool keyed = loop && pick(5) != 0;
            const int source = 1 + pick(8);
            const std::string name = std::string(kCategories[category]) + "_" + std::to_string(id);
            records::Rhythm rhythm{0.1, 0.5, 0, 4, static_cast<std::uint8_t>(2 + pick(3))};
            std::vector<db::SqlValue> v{
                db::sql_int(id),
                db::sql_int(source),
                db::sql_text("/lib/pack" + std::to_string(source) + "/" + name + ".wav"),
                db::sql_text(name),
                db::sql_real(duration),
                loop ? db::sql_real(70 + pick(1100) / 10.0) : db::SqlValue(db::SqlNull{}),
                db::sql_int(loop ? 3 : 0),
                keyed ? db::sql_int(pick(12)) : db::SqlValue(db::SqlNull{}),
                keyed ? db::sql_int(pick(2)) : db::SqlValue(db::SqlNull{}),
                db::sql_int(keyed ? 3 : 0),
                db::sql_int(loop ? 1 : 0),
                db::sql_text(kCategories[category]),
                loop ? db::sql_text(records::serialize_rhythm(rhythm))
                     : db::SqlValue(db::SqlNull{}),
                db::sql_int(db::kAudioAnalysisVersion)};
            VESK_TRY(insert.execute(v));
            VESK_TRY(insert_features.execute(
                {db::sql_int(id), db::SqlValue(db::Blob(records::encode_feature_blob(features)))}));
            VESK_TRY(fts.execute({db::sql_int(id), db::sql_text(name)}));
        }
        return {};
    });
    if (!tx) {
        std::fprintf(stderr, "generate: %s\n", tx.error().message.c_str());
        std::exit(1);
    }
    (void)w->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); ANALYZE");
}

std::string args_for(int id, const char* aspect, bool songs) {
    return "{\"id\": " + std::to_string(id) + ", \"aspect\": \"" + aspect
           + "\", \"sourceId\": null, \"limit\": 40, \"songsOnly\": " + (songs ? "true" : "false")
           + "}";
}

void run(const std::filesystem::path& folder, int rows) {
    const auto path = folder / ("similar-bench-" + std::to_string(rows) + ".db");
    const bool fresh = !std::filesystem::exists(path);
    auto opened = db::open_library_db(path);
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    std::shared_ptr<db::Db> db = *opened;
    if (fresh) {
        const auto t0 = std::chrono::steady_clock::now();
        generate(*db, rows);
        std::printf("generated %d rows in %.1f s\n", rows, ms_since(t0) / 1000.0);
    }
    bench::PageCommands page(db, folder);
    shell::Dispatcher& dispatcher = page.dispatcher;
    const std::shared_ptr<shell::AppState>& state = page.app;

    // Targets spread over the library; tracks (every third id) for songs mode.
    std::mt19937 rng(11);
    auto target = [&](bool track) {
        const int id = 1 + static_cast<int>(rng() % static_cast<unsigned>(rows));
        return track ? std::max(3, id - id % 3) : id;
    };
    const int runs = 41;
    std::printf("%d rows, %d calls each (median [p95]):\n", rows, runs);
    for (const char* aspect : {"overall", "tempo"}) {
        std::vector<double> ms;
        std::size_t bytes = 0;
        (void)call(dispatcher, "find_similar", args_for(target(true), aspect, true));  // warm-up
        for (int i = 0; i < runs; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            bytes = call(dispatcher, "find_similar", args_for(target(true), aspect, true)).size();
            ms.push_back(ms_since(t0));
        }
        const Figures f = figures(ms);
        std::printf("  songs mode, %-8s (compatible tracks)   %8.2f [%8.2f] ms, %zu bytes\n",
                    aspect, f.median_ms, f.p95_ms, bytes);
    }
    // Cold: the first call after the library changed builds the index.
    std::vector<double> cold, warm;
    for (int i = 0; i < 5; ++i) {
        state->similarity_cache.replace(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        (void)call(dispatcher, "find_similar", args_for(target(false), "overall", false));
        cold.push_back(ms_since(t0));
    }
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        bytes = call(dispatcher, "find_similar", args_for(target(false), "overall", false)).size();
        warm.push_back(ms_since(t0));
    }
    const Figures c = figures(cold), h = figures(warm);
    std::printf("  samples mode, overall, index built    %8.2f [%8.2f] ms (5 calls)\n", c.median_ms,
                c.p95_ms);
    std::printf("  samples mode, overall, index reused   %8.2f [%8.2f] ms, %zu bytes\n",
                h.median_ms, h.p95_ms, bytes);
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
