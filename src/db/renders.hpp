#pragma once

// The render cache's rows: which processed variation of a sample is on disk. Keys
// and paths are opaque texts built by the render code.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk::db {

struct Db;

base::Result<std::optional<std::string>> cached_render_path(Db& db, std::string_view key);
// A key already present points at the new path with a renewed time.
base::Result<void> remember_render(Db& db, std::string_view key, std::string_view path);
// One transaction; paths without a row are no error.
base::Result<void> forget_renders(Db& db, std::span<const std::string> paths);

}  // namespace vesk::db
