/*
 * Builds feature rows from a seeded generator, so equal arguments give equal rows on every run.
 */
#pragma once

// Synthetic libraries for map tests: n rows of deterministic pseudo-random features
// around a few cluster centres, kinds alternating when asked.

#include <cstdint>
#include <vector>

#include "sounds/similarity_index.hpp"

namespace vesk::map::testing {

inline std::vector<sounds::FeatureRow> synthetic_rows(std::size_t n, std::uint64_t seed = 1,
                                                      bool mixed_kinds = false) {
    std::vector<sounds::FeatureRow> rows(n);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&s] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits over 2^24 fit a float exactly, so the result is at least 0 and stays
        // below 1.
        return static_cast<float>((s >> 40) & 0xFFFFFF) / 16777216.0f;
    };
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = rows[i];
        r.id = static_cast<std::int64_t>(i + 1);
        r.kind = mixed_kinds ? static_cast<std::uint8_t>(i % 2) : 0;
        r.source_id = 1;
        const float centre = static_cast<float>(i % 5);
        // Row i = 2 has centre 2, so its feature 3 lies from 6 up to 7; rows with centre 0 hold
        // only noise.
        for (std::size_t d = 0; d < 59; ++d)
            r.features[d] = centre * static_cast<float>(d % 7) + next();
        r.features[59] = 100.0f + 100.0f * next();
        r.features[60] = -60.0f * next();
        static const char* const kCategories[] = {"Kick", "Snare", "Bass", "Pad", "FX"};
        // Uses the same i % 5 as the centre, so each cluster has one category.
        r.category = kCategories[i % 5];
    }
    return rows;
}

}  // namespace vesk::map::testing
