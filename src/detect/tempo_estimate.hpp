#pragma once

// What the tempo decision for one clip yields: a tempo, how sure the autocorrelation
// was of it, and the beat grid when one could be laid.

#include <optional>

#include "records/rhythm.hpp"

namespace vesk::detect {

struct TempoEstimate {
    double bpm = 0;
    double confidence = 0;                  // an onset autocorrelation value
    std::optional<records::Rhythm> rhythm;  // first beat in seconds from the analysed audio
    friend bool operator==(const TempoEstimate&, const TempoEstimate&) = default;
};

}  // namespace vesk::detect
