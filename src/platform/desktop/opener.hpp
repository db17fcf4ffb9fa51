#pragma once

// The desktop's opener: links and folders through GIO's default handlers (no shell),
// and "reveal" through the file manager's D-Bus interface (FileManager1), asked once
// for all the files, else (no file manager on the bus) by opening the folder that holds
// the first. Both need a desktop session bus; without one they fail with a sentence
// that says so. A file manager that does not answer within kRevealTimeout fails the
// reveal with a sentence; nothing else is started then.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::platform::desktop {

// Whether a session bus answers (a desktop session runs for this user).
bool has_session_bus();

base::Result<void> open_uri(const std::string& uri);
inline constexpr std::chrono::milliseconds kRevealTimeout{5000};

// `paths`: absolute paths, at least one.
base::Result<void> reveal_in_file_manager(const std::vector<std::string>& paths);

}  // namespace vesk::platform::desktop
