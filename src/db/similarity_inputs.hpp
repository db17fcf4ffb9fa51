#pragma once

// What the similarity index, the sound map and compatible-track matching read:
// feature vectors, tempo-and-key rows, one sample's pitch profile and the readiness
// counts.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/stored_codes.hpp"
#include "records/pitch_profile.hpp"

namespace vesk::db {

struct Db;

struct FeatureRow {
    std::int64_t id = 0;
    std::int64_t kind = 0;
    std::int64_t source_id = 0;
    std::optional<std::string> category;
    std::vector<float> features;  // 61 values
};

struct TempoKeyRow {
    std::int64_t id = 0;
    std::int64_t kind = 0;
    std::int64_t source_id = 0;
    std::optional<double> bpm;
    std::optional<Key> key;
    std::optional<std::uint8_t> subdivision;
    friend bool operator==(const TempoKeyRow&, const TempoKeyRow&) = default;
};

// id, kind, source id, bpm, key_pc, key_mode, subdivision; a subdivision that is not
// an integer from 0 to 255 reads as none.
base::Result<TempoKeyRow> read_tempo_key_row(const Row& row);

// Analysed samples with a 244-byte feature blob on online, visible sources, by id;
// rows with a blob of another length are skipped.
base::Result<std::vector<FeatureRow>> load_feature_rows(Db& db, bool songs_only);

// Analysed non-MIDI samples of at least 30 s on online, visible sources, by id.
base::Result<std::vector<TempoKeyRow>> load_tempo_key_rows(Db& db);

base::Result<std::optional<records::PitchProfile>> sample_features(Db& db, std::int64_t id);

struct AnalysisCounts {
    std::int64_t ready = 0;    // analysed, with a feature vector
    std::int64_t pending = 0;  // waiting for (re-)analysis
    friend bool operator==(const AnalysisCounts&, const AnalysisCounts&) = default;
};
base::Result<AnalysisCounts> analysis_counts(Db& db);

// The samples of the library's count (not MIDI files, on visible sources) that the sound
// map leaves out, by why: on a drive that is not connected, a file that could not be
// read, analysed without a feature vector (silent, or too short to describe). Songs are
// placed by their tags, so only a drive leaves one of them out. `kind` limits the count
// to one stored kind (0 one-shots, 1 loops); samples still waiting for analysis are in
// no count here.
struct MapLeftOut {
    std::int64_t offline = 0;
    std::int64_t failed = 0;
    std::int64_t no_features = 0;
    friend bool operator==(const MapLeftOut&, const MapLeftOut&) = default;
};
base::Result<MapLeftOut> map_left_out(Db& db, bool songs_only, std::optional<std::uint8_t> kind);

}  // namespace vesk::db
