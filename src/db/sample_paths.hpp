#pragma once

// File paths as the library stores them, and the file behind one sample.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vesk::db {

struct Db;

// Each path's text, invalid UTF-8 replaced by U+FFFD; order and count kept.
std::vector<std::string> paths_to_strings(std::span<const std::filesystem::path> paths);

// (path, the source is online), or none when no sample has the id.
base::Result<std::optional<std::pair<std::string, bool>>> sample_path_and_online(Db& db,
                                                                                 std::int64_t id);

// The folder of the source that lists a sample at exactly `path`, or none when no
// sample has that path.
base::Result<std::optional<std::string>> source_path_of_sample(Db& db, std::string_view path);

}  // namespace vesk::db
