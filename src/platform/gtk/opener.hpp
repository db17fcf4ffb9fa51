#pragma once

// The desktop's opener: URLs and folders through GIO (no shell), and "reveal" through
// the file manager's D-Bus interface, else by opening the containing folder.

#include <string>

#include "base/result.hpp"

namespace vesk::platform::gtk {

base::Result<void> open_uri(const std::string& uri);
base::Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace vesk::platform::gtk
