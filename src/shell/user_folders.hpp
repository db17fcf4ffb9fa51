#pragma once

// The per-user folders the start-up and the commands use: the home folder, roaming and
// local application data, and the Music folder. Nothing is created here. The desktop
// layer gives the XDG folders of this platform.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vesk::shell {

class UserFolders {
  public:
    virtual ~UserFolders() = default;
    // "unknown path" when there is none.
    virtual base::Result<std::filesystem::path> home() const = 0;
    // library.db, Takes, the web view's storage.
    virtual base::Result<std::filesystem::path> roaming_data(std::string_view identifier) const = 0;
    // drag-icon.png, renders.
    virtual base::Result<std::filesystem::path> local_data(std::string_view identifier) const = 0;
    virtual base::Result<std::filesystem::path> music() const = 0;
};

}  // namespace vesk::shell
