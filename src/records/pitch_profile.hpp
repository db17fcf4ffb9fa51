#pragma once

// The pitch picture of one analysed sample, as the "pitch_profile" command sends it.

#include <array>
#include <optional>

#include "base/json/writer.hpp"

namespace vesk::records {

struct PitchProfile {
    std::array<float, 12> chroma{};  // pitch classes C to B
    float tonality = 0;
    std::optional<float> hz;  // the fundamental; none when no pitch was found
    float clarity = 0;
};

void write_json(json::Writer& w, const PitchProfile& p);

}  // namespace vesk::records
