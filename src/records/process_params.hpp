#pragma once

// How one sample is processed for playback and rendering, as the interface sends it.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "records/rhythm.hpp"

namespace vesk::records {

enum class Mode {
    kStretch,  // the tempo changes, the pitch stays
    kRepitch,  // the tempo sets the pitch
};

std::string_view mode_name(Mode mode);  // "stretch", "repitch"
base::Result<Mode> read_mode(const json::Value& v);

struct ProcessParams {
    double rate = 1.0;
    double semitones = 0.0;
    Mode mode = Mode::kStretch;
    bool formants = false;
    bool reverse = false;
    std::optional<double> region_start;
    std::optional<double> region_end;
    double fade_in = 0.0;
    double fade_out = 0.0;
    double gain_db = 0.0;
    bool normalize = false;
    double crossfade = 0.01;
    std::optional<double> beat;  // beat period in seconds
    std::optional<Rhythm> rhythm;
    friend bool operator==(const ProcessParams&, const ProcessParams&) = default;
};

base::Result<ProcessParams> read_process_params(const json::Value& v);

// The "params" argument of a command; a failure is the command's rejection text.
base::Result<ProcessParams> process_params_arg(std::string_view command, std::string_view key,
                                               const json::Value& v);

// Compact JSON, all fields in declared order (stable: render caches key on it).
std::string serialize_process_params(const ProcessParams& p);
void write_json(json::Writer& w, const ProcessParams& p);

}  // namespace vesk::records
