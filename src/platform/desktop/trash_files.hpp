#pragma once

// The freedesktop Trash through GIO. A file on a volume without a Trash is refused
// with GIO's text and left where it is; nothing is ever deleted in its place.

#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace vesk::platform::desktop {

// Moves every path it can; the error text of the first that could not be moved.
base::Result<> trash_files(const std::vector<std::filesystem::path>& paths);

}  // namespace vesk::platform::desktop
