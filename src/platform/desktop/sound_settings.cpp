/*
 * Tries a list of programs in order and starts the first one found on PATH. Each name is resolved
 * to a full path first, so a missing program is skipped, while one that is found but fails to
 * start ends the search with an error. The caller does not wait for the started program; a
 * detached thread collects its exit status.
 */
#include "platform/desktop/sound_settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; the child inherits the whole environment through
// it.
extern char** environ;

namespace vesk::platform::desktop {
namespace {

// The executable's full path on PATH, or empty.
std::string find_on_path(const std::string& name) {
    if (name.empty())
        return {};
    // A name with a slash is taken as a path and not searched for.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        // In the last entry colon is npos, so substr takes all that remains.
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current folder, as in "/usr/bin::/bin".
        const std::filesystem::path candidate =
            std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

const std::vector<SettingsProgram>& sound_settings_programs() {
    static const std::vector<SettingsProgram> programs = {
        {{"gnome-control-center", "sound"}},
        {{"systemsettings", "kcm_pulseaudio"}},
        {{"pavucontrol", "--tab=4"}},
    };
    return programs;
}

base::Result<bool> open_sound_settings(const std::vector<SettingsProgram>& programs) {
    for (const SettingsProgram& program : programs) {
        if (program.argv.empty())
            continue;
        const std::string executable = find_on_path(program.argv.front());
        if (executable.empty())
            continue;
        std::vector<char*> argv;
        // posix_spawn wants writable char pointers, so they point into this copy, which must not
        // change or go away before the call.
        std::vector<std::string> args = program.argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int error =
            posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
        // posix_spawn returns the error number itself instead of setting errno.
        if (error != 0)
            return base::fail(std::strerror(error));
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
    return false;
}

}  // namespace vesk::platform::desktop
