/*
 * Finds the per-user folders from environment variables, with fallbacks below the home folder. The
 * environment is read at each call and nothing is cached, so a changed variable takes effect at
 * once. The data, cache and config folders share one lookup; the music folder goes from its
 * variable to user-dirs.dirs and then to a fixed name. Without a usable HOME the fallbacks fail,
 * but a folder whose own variable is absolute is still found.
 */
#include "platform/desktop/xdg_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vesk::platform::desktop {
namespace {

namespace fs = std::filesystem;

// An environment folder counts only when it is absolute, as the XDG rules say.
std::optional<fs::path> env_dir(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute())
        return std::nullopt;
    return p;
}

// HOME is consulted only when the variable gives no usable folder, and its error is passed on.
base::Result<fs::path> base_dir(const char* env, const char* below_home) {
    if (auto p = env_dir(env))
        return *p;
    VESK_TRY_ASSIGN(fs::path home, home_dir());
    return home / below_home;
}

// XDG_MUSIC_DIR="$HOME/Music" in user-dirs.dirs.
std::optional<fs::path> music_from_user_dirs() {
    fs::path config;
    if (auto p = env_dir("XDG_CONFIG_HOME")) {
        config = *p;
    } else if (auto h = env_dir("HOME")) {
        config = *h / ".config";
    } else {
        return std::nullopt;
    }
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    // A missing file reads as no lines and ends in nullopt. Lines for other folders and comments
    // fail the key test.
    while (std::getline(in, line)) {
        const std::string key = "XDG_MUSIC_DIR=\"";
        if (!line.starts_with(key) || !line.ends_with('"'))
            continue;
        // Cuts out the text between the quotes: for XDG_MUSIC_DIR="$HOME/Musik" the line has 27
        // characters and the key 15, so 11 remain, $HOME/Musik.
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) {
            auto h = env_dir("HOME");
            if (!h)
                return std::nullopt;
            // Drops the five characters of $HOME: with HOME=/home/user, $HOME/Musik becomes
            // /home/user/Musik.
            value = h->string() + value.substr(5);
        }
        fs::path p(value);
        // A relative value is passed over and the search goes on with the next line.
        if (p.is_absolute())
            return p;
    }
    return std::nullopt;
}

}  // namespace

base::Result<fs::path> home_dir() {
    if (auto h = env_dir("HOME"))
        return *h;
    return base::fail("unknown path");
}

base::Result<fs::path> roaming_data_dir(std::string_view identifier) {
    VESK_TRY_ASSIGN(fs::path base, base_dir("XDG_DATA_HOME", ".local/share"));
    return base / identifier;
}

base::Result<fs::path> local_data_dir(std::string_view identifier) {
    VESK_TRY_ASSIGN(fs::path base, base_dir("XDG_CACHE_HOME", ".cache"));
    return base / identifier;
}

base::Result<fs::path> config_dir(std::string_view identifier) {
    VESK_TRY_ASSIGN(fs::path base, base_dir("XDG_CONFIG_HOME", ".config"));
    return base / identifier;
}

base::Result<fs::path> xdg_music_dir() {
    if (auto p = env_dir("XDG_MUSIC_DIR"))
        return *p;
    if (auto p = music_from_user_dirs())
        return *p;
    return base::fail("unknown path");
}

base::Result<fs::path> music_dir_fallback() {
    VESK_TRY_ASSIGN(fs::path home, home_dir());
    return home / "Music";
}

base::Result<fs::path> music_dir() {
    if (auto m = xdg_music_dir())
        return m;
    return music_dir_fallback();
}

}  // namespace vesk::platform::desktop
