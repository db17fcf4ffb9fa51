/*
 * Moves paths to the Trash one at a time through GIO, going on past failures and returning the
 * first one's text at the end.
 */
#include "platform/desktop/gio_trash.hpp"

#include <optional>
#include <string>

#include <gio/gio.h>

namespace vesk::platform::desktop {

base::Result<> GioTrash::move_to_trash(const std::vector<std::filesystem::path>& paths) {
    std::optional<std::string> first_error;
    for (const auto& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        if (!g_file_trash(file, nullptr, &error)) {
            // Later failures are dropped, though their files stay put. An empty list never gets
            // here and succeeds.
            if (!first_error)
                first_error = error != nullptr ? error->message : "Couldn't reach the Trash";
            if (error != nullptr)
                g_error_free(error);
        }
        g_object_unref(file);
    }
    if (first_error)
        return base::fail(*first_error);
    return {};
}

}  // namespace vesk::platform::desktop
