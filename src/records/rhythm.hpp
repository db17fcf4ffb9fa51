#pragma once

// A sample's beat grid. Stored as JSON text in the sample row (the database reads its
// "subdivision" key, so the key names are part of the schema) and sent inside
// Sample and ProcessParams.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/result.hpp"

namespace vesk::records {

struct Rhythm {
    double first_beat = 0;                    // seconds from the start of the file
    double beat_seconds = 0;                  // beat period
    std::optional<std::uint8_t> downbeat;     // grid beat on which bars start
    std::optional<std::uint8_t> bar_beats;    // beats per bar (present with downbeat)
    std::optional<std::uint8_t> subdivision;  // 2 straight, 3 triplet, 4 sixteenths
    friend bool operator==(const Rhythm&, const Rhythm&) = default;
};

base::Result<Rhythm> read_rhythm_value(const json::Value& v);

// The stored text: compact, all five keys in declared order, non-finite beats as null.
std::string serialize_rhythm(const Rhythm& r);

// Reads a stored text: object (a repeated key fails) or array of exactly five values,
// with only white space around it.
base::Result<Rhythm> parse_rhythm(std::string_view text);

void write_json(json::Writer& w, const Rhythm& r);

}  // namespace vesk::records
