#pragma once

// The desktop's opener: links and folders through GIO's default handlers (no shell),
// and "reveal" through the file manager's D-Bus interface (FileManager1), else by
// opening the folder that holds the file. Both need a desktop session bus; without one
// they fail with a sentence that says so.

#include <string>

#include "base/result.hpp"

namespace vesk::platform::desktop {

// Whether a session bus answers (a desktop session runs for this user).
bool has_session_bus();

base::Result<void> open_uri(const std::string& uri);
base::Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace vesk::platform::desktop
