/*
 * Hands URIs to the desktop's default handler and shows a path in the file manager. Revealing asks
 * the file manager over the session bus first; if that fails, it opens a folder through the same
 * launch call that serves plain URIs. Failures come back as results.
 */
#include "platform/gtk/opener.hpp"

#include <filesystem>

#include <gio/gio.h>

namespace vesk::platform::gtk {
namespace {

// Frees the error, so callers can't use it afterwards.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// Returns an empty string when the path can't be converted.
std::string file_uri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

}  // namespace

base::Result<void> open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return base::fail(take_error(error));
    }
    return {};
}

base::Result<void> reveal_in_file_manager(const std::string& path) {
    const std::filesystem::path p(path);
    if (!p.is_absolute())
        return base::fail("Not an absolute path: " + path);
    const std::string uri = file_uri(path);
    if (uri.empty())
        return base::fail("Not a local path: " + path);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const gchar* uris[] = {uri.c_str(), nullptr};
        // Blocks the calling thread for up to 5000 milliseconds.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // A failed call isn't reported, because the fallback's result replaces it.
    if (error)
        g_error_free(error);
    // No file manager on the bus: open the folder that holds it.
    const std::string folder = std::filesystem::is_directory(p) ? path : p.parent_path().string();
    // A directory opens itself; /tmp/a.txt opens /tmp.
    return open_uri(file_uri(folder));
}

}  // namespace vesk::platform::gtk
