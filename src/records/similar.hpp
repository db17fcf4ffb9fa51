#pragma once

// A similar-sounds result: the ranked samples with their similarity scores.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "records/sample.hpp"

namespace vesk::records {

struct ScoredRow {
    Sample row;
    float score = 0;  // similarity 0..1
};

struct Similar {
    std::optional<Sample> target;  // the library sample searched from, when there is one
    std::vector<ScoredRow> items;
    std::int64_t described = 0;          // samples that have a feature vector
    std::int64_t pending = 0;            // samples still waiting for analysis
    std::optional<std::string> message;  // a sentence for the user
};

void write_json(json::Writer& w, const ScoredRow& r);
void write_json(json::Writer& w, const Similar& s);

}  // namespace vesk::records
