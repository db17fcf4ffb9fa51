#pragma once

// Which files the browser host hands out as downloads (its stand-in for dragging files
// out of the window): only files the page could have dragged. A file qualifies when its
// real path (every link resolved) is a sample the library lists, inside that sample's
// source folder, or lies in the program's own render or take folders. So neither a
// crafted path nor a link placed in a source folder reaches any other file.

#include <filesystem>

#include "shell/app_state.hpp"

namespace vesk::shell {

// `requested` is the absolute, normal path the page asked for; `real` the same file's
// path with every link resolved.
bool downloadable_file(const AppState& state, const std::filesystem::path& requested,
                       const std::filesystem::path& real);

// Whether `path` lies below `dir` (both absolute and normal; the folder itself does not).
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace vesk::shell
