// The opener, reveal, restart and the sound settings.

#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/desktop/opener.hpp"
#include "platform/desktop/sound_settings.hpp"
#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

base::Result<void> DesktopHost::open_url(const std::string& url) {
    return desktop::open_uri(url);
}

base::Result<void> DesktopHost::reveal(const std::vector<std::string>& paths) {
    return desktop::reveal_in_file_manager(paths);
}

base::Result<void> DesktopHost::restart() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        std::vector<char*> args;
        // The pointers refer to the strings kept in argv, so nothing is copied or freed; execv
        // needs the null at the end.
        for (auto& a : m->argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // On success this replaces the running program and never returns, so the next line is
        // reached only on failure. The /proc link finds the executable whatever argv[0] says.
        execv("/proc/self/exe", args.data());
        return base::fail(std::string("Could not restart: ") + g_strerror(errno));
    });
}

base::Result<bool> DesktopHost::open_sound_settings() {
    return desktop::open_sound_settings();
}

}  // namespace vesk::platform::gtk
