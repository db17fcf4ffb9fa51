#pragma once

// Whether a folder's file system tells inotify about changes. Network and user-space
// file systems accept watches but report only what this machine itself changed, or
// nothing at all; folders on them have to be polled.

#include <filesystem>

namespace vesk::platform::desktop {

// False for network and user-space file systems; true when the kind can't be read.
bool reports_change_events(const std::filesystem::path& folder);

}  // namespace vesk::platform::desktop
