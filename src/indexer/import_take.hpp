#pragma once

// A finished take file (or one found in the takes folder at start) becomes a row of
// the given source and is analysed next.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

inline constexpr std::string_view kTakeNotStored = "The take wasn't stored";

// Stores the file as a row of the source (a new row, or the row of that path
// updated; waiting for analysis), queues the source's pending jobs, asks for this
// sample's analysis now and marks the library changed. Returns the sample id. Takes
// no scan lock.
base::Result<std::int64_t> import_take(IndexerShared& shared, std::int64_t source_id,
                                       std::string_view source_name,
                                       const std::filesystem::path& root,
                                       const std::filesystem::path& file);

}  // namespace vesk::indexer
