/*
 * Fills an opened library with made-up samples, so that benchmarks get a library of any size
 * without real audio. Forty sources go in first, then each sample with its waveform, its features
 * and its search text, all under the same id and in one transaction. Rows are drawn from the word
 * tables by a seeded generator. At the end the write-ahead log is folded into the main file and
 * the query planner's statistics are gathered.
 */
#include "support/library_rows.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/schema.hpp"
#include "db/stored_codes.hpp"

namespace vesk::bench {
namespace {

const char* kWords[] = {"kick",   "snare", "clap",  "hat",   "perc", "bass",  "pad",
                        "lead",   "vox",   "fx",    "chord", "arp",  "pluck", "keys",
                        "guitar", "drum",  "break", "riser", "tom",  "shaker"};
const char* kAdjectives[] = {"hard",    "soft", "dark",   "warm",   "dirty",
                             "clean",   "deep", "bright", "punchy", "lofi",
                             "vintage", "wide", "tight",  "big",    "analog"};
// Positions 3 and 4 are the loop folders, which generate() tests by index; keep them there when
// editing the list.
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
// Runs parallel to kDirs: the same index picks both, so a sample in "Bass" (5) gets the category
// "Bass".
const char* kCategories[] = {"Kick",  "Snare", "Hat",   "Drums", "Drums", "Bass",
                             "Synth", "Pad",   "Vocal", "FX",    "Perc",  "Keys"};
// Repeats act as weights: half the rows are wav, and a sixth each aif, flac and mp3.
const char* kExts[] = {"wav", "wav", "wav", "aif", "flac", "mp3"};

}  // namespace

// Source and sample ids both start at 1, so the library should not hold any yet. With zero rows
// the sources are still written.
void generate(db::Db& db, int rows) {
    // The fixed seed repeats the same draws on each run; adding or dropping a pick changes every
    // later row. The randomblob bytes are not covered by it.
    std::mt19937 rng(42);
    // Gives 0 to n - 1, and n must not be 0. The literal bounds below have to match the table
    // lengths.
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
        // Status 1 and the current analysis version keep the rows from counting as waiting for
        // analysis. ?4 and ?5 reuse the bound dir and name for the sort keys, so 18 values are
        // bound.
        VESK_TRY_ASSIGN(
            auto insert,
            w->prepare(
                "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, duration, "
                "sample_rate, channels, bit_depth, bpm, bpm_source, key_pc, key_mode, key_source, "
                "kind, "
                "category, auto_tags, status, added_at, analysis_version, created, dir_key, "
                "name_key) VALUES (?, ?, ?, ?, ?, ?, 1000, 1, ?, 44100, ?, 24, "
                "?, ?, ?, ?, ?, ?, ?, ?, 1, ?, "
                + std::to_string(db::kAudioAnalysisVersion)
                + ", ?, natsort_key(?4), natsort_key(?5))"));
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
            // The two loop folders hold only loops, the others one in four: 2/12 + 10/12 × 1/4,
            // about 37% of all rows.
            const bool loop = d == 3 || d == 4 || pick(4) == 0;
            const std::string word = kWords[pick(20)];
            const std::string adj = kAdjectives[pick(15)];
            const std::string name = adj + "_" + word + "_" + std::to_string(pick(200) + 1)
                                     + (loop ? "_" + std::to_string(80 + pick(100)) + "bpm" : "");
            const int source = pick(40) + 1;
            const std::string dir = kDirs[d];
            const std::string ext = kExts[pick(6)];
            // Loops last 2.00 to 31.99 s, one-shots 0.05 to 3.04 s.
            const double duration = loop ? 2.0 + pick(3000) / 100.0 : 0.05 + pick(300) / 100.0;
            const bool has_key = loop ? pick(3) != 0 : pick(4) == 0;
            // Drawn even when the row has no key. Loops get mode 0 or 1, one-shots always 2.
            const int pc = pick(12), mode = loop ? pick(2) : 2;
            // The order must follow the placeholders of the insert. The id at the end of the path
            // keeps paths distinct where names repeat.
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
            // For example "dark kick Drums/Kicks pack 7 Kick oneshot one shot wav".
            std::string text = adj + " " + word + " " + dir + " pack " + std::to_string(source)
                               + " " + kCategories[d] + " " + (loop ? "loop" : "oneshot one shot")
                               + " " + ext;
            if (has_key)
                text += " "
                        + std::string(db::key_name(db::Key{static_cast<std::uint8_t>(mode),
                                                           static_cast<std::uint8_t>(pc)}));
            // The rowid is the sample's id, which ties a search hit to its row.
            VESK_TRY(fts.execute({db::sql_int(id), db::sql_text(text)}));
        }
        return {};
    });
    // A failed statement ends the whole program, so no benchmark runs on a partly filled library.
    if (!tx) {
        std::fprintf(stderr, "generate: %s\n", tx.error().message.c_str());
        std::exit(1);
    }
    (void)w->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); ANALYZE");
}

}  // namespace vesk::bench
