#pragma once

// The per-user folders on this platform. Roaming application data is
// $XDG_DATA_HOME/{identifier} (library.db, Takes, the web view's storage), local
// application data $XDG_CACHE_HOME/{identifier} (drag-icon.png, renders); the Music
// folder is the XDG music folder, else "Music" in the home folder. Nothing is created
// here.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vesk::shell {

// $HOME, or "unknown path".
base::Result<std::filesystem::path> home_dir();
base::Result<std::filesystem::path> roaming_data_dir(std::string_view identifier);
base::Result<std::filesystem::path> local_data_dir(std::string_view identifier);
// The XDG music folder ($XDG_MUSIC_DIR, else the one user-dirs.dirs names); fails when
// neither names one.
base::Result<std::filesystem::path> xdg_music_dir();
// The music lookup's error is dropped: "Music" in the home folder, or the home
// folder's error.
base::Result<std::filesystem::path> music_dir_fallback();
// xdg_music_dir, else music_dir_fallback.
base::Result<std::filesystem::path> music_dir();

}  // namespace vesk::shell
