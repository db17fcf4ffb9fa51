#pragma once

// Test fixture of the similarity, sound-map and waveform commands: a real library in a
// temporary folder whose rows are written as the scan leaves them and then analysed
// through the database's own result store, and the real dispatcher over the program's
// command table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/similarity_commands.hpp"
#include "db/analysis_queue.hpp"
#include "meta/resolved_metadata.hpp"
#include "records/feature_blob.hpp"
#include "records/rhythm.hpp"
#include "test_support/library_state.hpp"
#include "test_support/test_library.hpp"

namespace vesk::commands::testing {

// Sources: 1 and 4 online, 2 the hidden takes source, 3 offline.
inline const char* const kSimilaritySources =
    "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
    "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);"
    "INSERT INTO sources (id, path, name, added_at, online) VALUES (3, '/off', 'Off', 1, 0);"
    "INSERT INTO sources (id, path, name, added_at) VALUES (4, '/lib2', 'Lib2', 1);";

// What the analysis of one row found.
struct Analysed {
    std::vector<float> features = std::vector<float>(records::kFeatureCount, 0.0f);
    std::optional<std::string> category;
    std::uint8_t kind = meta::kKindOneShot;
    double duration = 1.0;
    std::optional<double> bpm;
    std::uint8_t key_mode = 255;
    std::uint8_t key_pc = 0;
    std::optional<std::uint8_t> subdivision;
};

// Every value `fill`: rows lie on one line of feature space, so their order of
// distance is the order of their fills.
inline std::vector<float> filled(float fill) {
    return std::vector<float>(records::kFeatureCount, fill);
}

// An analysed one-shot of one category, every feature value `fill`.
inline Analysed sound(float fill, const char* category) {
    Analysed a;
    a.features = filled(fill);
    a.category = category;
    return a;
}

class SimilarityFixture : public CommandFixture {
  protected:
    const char* library_rows() const override { return kSimilaritySources; }

    // A row as the scan leaves it: waiting for analysis.
    void add_row(std::int64_t id, std::int64_t source, const std::string& path) {
        db::testing::exec(*db_,
            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
            " VALUES (" + std::to_string(id) + ", " + std::to_string(source) + ", '" + path +
            "', '', 'n" + std::to_string(id) + "', 'wav', 10, 20, 1);"
            "INSERT INTO samples_fts (rowid, text) VALUES (" + std::to_string(id) + ", 'scan');");
    }

    // Stores analysis results as the indexer's writer does; raises the generation.
    void analyse(const std::vector<std::pair<std::int64_t, Analysed>>& rows) {
        std::vector<db::AnalysisOutcome> outcomes;
        for (const auto& [id, a] : rows) {
            auto job = db::analysis_job_row(*db_, id);
            ASSERT_TRUE(job && *job) << id;
            db::AnalysisOutcome o;
            o.id = id;
            o.path = (*job)->path;
            o.size = (*job)->size;
            o.mtime = (*job)->mtime;
            o.metadata.category = a.category;
            o.metadata.kind = a.kind;
            o.metadata.bpm = a.bpm;
            o.metadata.key_mode = a.key_mode;
            o.metadata.key_pc = a.key_pc;
            if (a.subdivision)
                o.metadata.rhythm = records::Rhythm{0.0, 0.5, 0, 4, a.subdivision};
            db::AudioValues v;
            v.duration_s = a.duration;
            v.sample_rate = 44100;
            v.channels = 1;
            v.peaks = db::Blob(512, 1);
            v.features = a.features;
            o.result = v;
            o.index_text = "n" + std::to_string(id);
            outcomes.push_back(std::move(o));
        }
        auto stored = db::store_analysis(*db_, outcomes);
        ASSERT_TRUE(stored) << stored.error().message;
        ASSERT_TRUE(stored->empty());
    }

    // An analysed row.
    void add_analysed(std::int64_t id, std::int64_t source, Analysed a) {
        add_row(id, source, "/s/" + std::to_string(id) + ".wav");
        analyse({{id, std::move(a)}});
    }

    // A 60-second song with its tempo, key and subdivision.
    void add_song(std::int64_t id, double bpm, std::uint8_t mode, std::uint8_t pc,
                  std::uint8_t subdivision, std::int64_t source = 1,
                  std::uint8_t kind = meta::kKindLoop) {
        Analysed a;
        a.features = filled(static_cast<float>(id));
        a.duration = 60.0;
        a.bpm = bpm;
        a.key_mode = mode;
        a.key_pc = pc;
        a.subdivision = subdivision;
        a.kind = kind;
        add_analysed(id, source, std::move(a));
    }

    // The similarity index as the commands reach it, with the clock given.
    sounds::SharedIndex index_at(const base::Clock& clock, bool songs = false) {
        shell::Call call;
        call.command = "find_similar";
        const shell::Runtime rt = runtime_.runtime();
        const shell::CommandContext ctx(call, 1, rt, *states_, nullptr);
        auto index = library_similarity_index(*state_, ctx, songs, clock);
        EXPECT_TRUE(index) << index.error().message;
        return index ? *index : nullptr;
    }
};

}  // namespace vesk::commands::testing
