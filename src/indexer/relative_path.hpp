#pragma once

// Paths inside a source, as the library stores them: components below the root
// joined with "/".

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::indexer {

// `path` relative to `root`, compared component by component (never as text, so
// "/a/bc" is not under "/a/b"); "" for the root itself; none when `path` is not under
// `root`.
std::optional<std::string> relative_path(const std::filesystem::path& root,
                                         const std::filesystem::path& path);

// relative_path of the file's folder; "" when the file has no folder or it is not
// under `root`.
std::string relative_dir(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace vesk::indexer
