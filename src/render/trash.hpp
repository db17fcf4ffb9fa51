#pragma once

// render/trash.hpp: moving renders to the desktop's Trash. The mover is the
// platform's (GIO on Linux); this module only owns the interface and runs a request
// on a thread of its own.

#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace vesk::render {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves every path it can; the error text of the first that could not be moved.
    // Nothing is ever deleted instead.
    virtual base::Result<> move_to_trash(const std::vector<std::filesystem::path>& paths) = 0;
};

// Runs one request of `trash` on a short-lived thread and waits for it. An empty list
// succeeds at once; a thread that cannot be started or ends without an answer is
// "Couldn't reach the Trash".
base::Result<> trash_in_background(Trash& trash, std::vector<std::filesystem::path> paths);

}  // namespace vesk::render
