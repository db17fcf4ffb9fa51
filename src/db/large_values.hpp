#pragma once

// The large values of a sample: the waveform summary, the feature vector and the
// note roll. Each lives in a table of its own keyed by the sample id (a row only
// where the value exists), so that statements which scan or filter many samples
// read narrow rows; they are read where they are shown or compared.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "db/sql_value.hpp"

namespace vesk::db {

class Connection;

// The feature blob of the sample row `s`, or NULL: an expression for statements
// that compare features (the scale fit).
inline constexpr std::string_view kFeaturesOfRow =
    "(SELECT features FROM sample_features WHERE sample_id = s.id)";

struct LargeValues {
    std::optional<Blob> peaks;
    std::optional<Blob> features;
    std::optional<Blob> roll;
};

// On the writer, inside the caller's transaction: the stored values of sample `id`
// become `values`; a value that is none is removed.
base::Result<void> store_large_values(Connection& writer, std::int64_t id,
                                      const LargeValues& values);

}  // namespace vesk::db
