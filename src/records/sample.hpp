#pragma once

// The sample record the interface receives. Whoever fills it does every conversion
// (codes to words, blobs to Base64, pack, tag lists); writing computes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "records/rhythm.hpp"

namespace vesk::records {

struct Sample {
    std::int64_t id = 0;
    std::int64_t source_id = 0;
    std::string path;
    std::string name;                // file name without its extension
    std::string ext;                 // without the dot
    std::string dir;                 // relative to the source, "/"-joined, "" at its top level
    std::string pack;                // first non-empty segment of dir, else the source's name
    std::optional<double> duration;  // seconds
    std::optional<std::int64_t> sample_rate;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> bit_depth;
    std::optional<double> bpm;
    std::optional<std::string> bpm_source;  // "name", "metadata", "audio", "user", "estimate"
    std::optional<std::string> key;         // display name
    std::optional<std::string> key_source;
    std::optional<std::int64_t> key_pc;
    std::optional<std::int64_t> key_mode;  // 0 major, 1 minor, 2 root note only
    std::optional<std::string> camelot;
    std::string kind;  // "oneshot", "loop" or "midi"
    std::optional<std::string> category;
    std::vector<std::string> tags;
    std::vector<std::string> user_tags;
    std::optional<double> peak_db;
    std::optional<double> loudness;    // LUFS
    std::optional<std::string> peaks;  // Base64 of the waveform summary
    std::int64_t status = 0;           // 0 waiting, 1 analysed, 2 failed
    bool favorite = false;
    bool online = false;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> created;  // Unix seconds
    std::int64_t added = 0;               // Unix seconds
    std::optional<double> beats;
    std::optional<double> bar_beats;
    std::optional<std::string> roll;  // Base64 of the note roll (note_roll.hpp)
    std::optional<Rhythm> rhythm;
    friend bool operator==(const Sample&, const Sample&) = default;
};

void write_json(json::Writer& w, const Sample& s);
void write_json(json::Writer& w, const std::optional<Sample>& s);  // null when none
void write_json(json::Writer& w, const std::vector<Sample>& rows);

}  // namespace vesk::records
