#pragma once

// The per-user folders on this platform. Roaming application data is
// $XDG_DATA_HOME/{identifier}, local application data $XDG_CACHE_HOME/{identifier};
// the Music folder is the XDG music folder, else "Music" in the home folder. Nothing is
// created here.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "shell/user_folders.hpp"

namespace vesk::platform::desktop {

// $HOME, or "unknown path".
base::Result<std::filesystem::path> home_dir();
base::Result<std::filesystem::path> roaming_data_dir(std::string_view identifier);
base::Result<std::filesystem::path> local_data_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/{identifier}, else .config/{identifier} in the home folder.
base::Result<std::filesystem::path> config_dir(std::string_view identifier);
// The XDG music folder ($XDG_MUSIC_DIR, else the one user-dirs.dirs names); fails when
// neither names one.
base::Result<std::filesystem::path> xdg_music_dir();
// The music lookup's error is dropped: "Music" in the home folder, or the home
// folder's error.
base::Result<std::filesystem::path> music_dir_fallback();
// xdg_music_dir, else music_dir_fallback.
base::Result<std::filesystem::path> music_dir();

// The shell's user folders, read from the environment at each call.
class XdgFolders : public shell::UserFolders {
  public:
    base::Result<std::filesystem::path> home() const override { return home_dir(); }
    base::Result<std::filesystem::path> roaming_data(std::string_view identifier) const override {
        return roaming_data_dir(identifier);
    }
    base::Result<std::filesystem::path> local_data(std::string_view identifier) const override {
        return local_data_dir(identifier);
    }
    base::Result<std::filesystem::path> music() const override { return music_dir(); }
};

}  // namespace vesk::platform::desktop
