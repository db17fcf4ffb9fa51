#pragma once

// Moving take files to the desktop's Trash. The mover itself is the platform's (GIO on
// Linux, handed in by the caller); this module runs one request on a short-lived thread
// of its own and waits for it, so a slow Trash never holds a command worker's stack.

#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.hpp"

namespace vesk::takes {

// Moves every path it can; the error text of the first that could not be moved.
// Nothing is ever deleted instead.
using TrashFiles = std::function<base::Result<>(const std::vector<std::filesystem::path>&)>;

// An empty list succeeds at once; a thread that cannot be started or ends without an
// answer is "Couldn't reach the Trash".
base::Result<> trash_in_background(const TrashFiles& trash,
                                   std::vector<std::filesystem::path> paths);

}  // namespace vesk::takes
