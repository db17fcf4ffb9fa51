#pragma once

// The user's edits of a sample's tempo and key ("set_sample_values") and one rename
// ("rename_samples"), as the interface sends them.

#include <cstdint>
#include <string>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::records {

// Tagged by "to": "bpm" (with bpm), "noTempo", "detected".
struct TempoChange {
    enum class To { kBpm, kNoTempo, kDetected };
    To to = To::kDetected;
    double bpm = 0;  // only for kBpm
    friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

// Tagged by "to": "key" (with pc and mode), "noKey", "detected".
struct KeyChange {
    enum class To { kKey, kNoKey, kDetected };
    To to = To::kDetected;
    std::uint8_t pc = 0;    // only for kKey
    std::uint8_t mode = 0;  // only for kKey
    friend bool operator==(const KeyChange&, const KeyChange&) = default;
};

struct RenameRequest {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const RenameRequest&, const RenameRequest&) = default;
};

base::Result<TempoChange> read_tempo_change(const json::Value& v);
base::Result<KeyChange> read_key_change(const json::Value& v);
base::Result<RenameRequest> read_rename_request(const json::Value& v);

}  // namespace vesk::records
