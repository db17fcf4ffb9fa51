/*
 * Opens URIs in the desktop's default program and shows files in its file manager, both through
 * GIO. Each public call first looks for a session bus and gives up with a readable message when
 * there is none. Showing files asks the file manager over D-Bus and, if that fails other than by a
 * timeout, opens a containing folder instead. Failures come back as results that name the URI or
 * the first path.
 */
#include "platform/desktop/opener.hpp"

#include <cstdlib>
#include <filesystem>

#include <gio/gio.h>

namespace vesk::platform::desktop {
namespace {

// Copies the message and frees the error, so the caller must not touch the pointer afterwards.
// Null is accepted.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// Returns an empty string when GLib can't convert the path, such as a relative one; callers test
// for that.
std::string file_uri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The session bus, or null. GIO would otherwise try to start a bus through X11 when no
// address is known, which only hangs or fails on a machine without a desktop.
GDBusConnection* session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // With no address set, a socket at the usual place is enough: for
        // XDG_RUNTIME_DIR=/run/user/1000 that is /run/user/1000/bus.
        if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus"))
            return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error)
        g_error_free(error);
    return bus;
}

}  // namespace

bool has_session_bus() {
    GDBusConnection* bus = session_bus();
    if (!bus)
        return false;
    // The connection is shared within the process; this gives back only the reference that
    // session_bus() handed over.
    g_object_unref(bus);
    return true;
}

base::Result<void> open_uri(const std::string& uri) {
    if (!has_session_bus()) {
        return base::fail("There is no desktop session here to open " + uri
                          + " in; open it in your browser.");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return base::fail("Couldn't open " + uri + ": " + take_error(error));
    }
    return {};
}

base::Result<void> reveal_in_file_manager(const std::vector<std::string>& paths) {
    if (paths.empty())
        return base::fail("No file to show was given");
    std::vector<std::string> uris;
    uris.reserve(paths.size());
    for (const std::string& path : paths) {
        // Every path is checked before the bus is used, so one bad path refuses the whole list and
        // nothing is shown.
        if (!std::filesystem::path(path).is_absolute())
            return base::fail("Not an absolute path: " + path);
        uris.push_back(file_uri(path));
        if (uris.back().empty())
            return base::fail("Not a local path: " + path);
    }
    const std::string& first = paths.front();
    GDBusConnection* bus = session_bus();
    if (!bus) {
        return base::fail(
            "There is no desktop session here to show the file in a file manager. It is at "
            + first);
    }
    // These pointers borrow from uris, which must stay unchanged until g_variant_new has copied
    // the strings. The closing null marks the end of the array for "^as".
    std::vector<const gchar*> items;
    for (const std::string& uri : uris)
        items.push_back(uri.c_str());
    items.push_back(nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items.data(), ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kRevealTimeout.count()), nullptr,
        &error);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    // A file manager that is there but does not answer would not open a folder either.
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    // The timeout test above has to come before this, since it reads the error.
    if (error)
        g_error_free(error);
    if (timed_out) {
        return base::fail("The file manager did not answer in time. The file is at " + first);
    }
    // No file manager on the bus: open the folder that holds the first.
    std::error_code ec;
    const std::filesystem::path p(first);
    // For /music/a.wav this opens /music; a path that is itself a folder is opened directly. With
    // the error code, a path that can't be examined counts as no folder instead of throwing.
    const std::string folder =
        std::filesystem::is_directory(p, ec) ? first : p.parent_path().string();
    GError* open_error = nullptr;
    if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &open_error)) {
        return base::fail("Couldn't show the file in a file manager (" + take_error(open_error)
                          + "). It is at " + first);
    }
    return {};
}

}  // namespace vesk::platform::desktop
