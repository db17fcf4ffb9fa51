#pragma once

// The filter panel's counts for the current filters (each facet counted with every
// filter but its own) and the library overview's seven totals. Read-only, on the
// reader connection.

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "records/filters.hpp"
#include "records/library_stats.hpp"

namespace vesk::db {

struct Db;

inline constexpr std::size_t kBpmBins = 72;       // 2.5 BPM each, from 40 up to 220
inline constexpr std::size_t kDurationBins = 48;  // logarithmic, 0.05 s to 120 s
inline constexpr std::size_t kKeyBins = 24;       // 2 pc + mode
inline constexpr std::size_t kTopTags = 16;

// The bin of a tempo, none below 40 and from 220 on; the bin of a length, shorter
// ones in the first and longer ones in the last.
std::optional<std::size_t> bpm_bin(double bpm);
std::size_t duration_bin(double seconds);

// The text is refused as check_search_text refuses it.
base::Result<records::Facets> facet_counts(Db& db, const records::Filters& filters);

// Hidden sources left out; with songs only, only non-MIDI samples of at least 30 s
// whose analysis did not fail.
base::Result<records::LibraryStats> library_stats_counts(Db& db, bool songs_only);

}  // namespace vesk::db
