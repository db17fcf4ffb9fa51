/*
 * Checks revealing and opening against a session bus, once with a scripted file manager on it and
 * once with no bus to reach. The scripted manager runs a GLib main loop on its own thread. Its
 * constructor waits until that thread has tried to own the bus name, the method handler records
 * URIs there, and the test reads copies of them under the same mutex. The first test skips itself
 * without a private bus; the second changes two environment variables of the whole process and
 * puts them back at its end.
 */
#include "platform/desktop/opener.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace vesk::platform::desktop {
namespace {

// A file manager scripted on the session bus (the test runs under dbus-run-session): it
// owns org.freedesktop.FileManager1 and records the items it was asked to show.
class ScriptedFileManager {
  public:
    ScriptedFileManager() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mu_);
        // The predicate also covers the case where serve() reports before this wait begins.
        cv_.wait(lock, [this] { return ready_.has_value(); });
    }
    // The thread uses the loop and the context until serve() returns, so it is joined before
    // either is released.
    ~ScriptedFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ready() const { return ready_.value_or(false); }
    std::vector<std::string> shown() {
        // Returns a copy, because the handler may append on the other thread.
        std::lock_guard lock(mu_);
        return shown_;
    }

  private:
    static constexpr const char* kInterface = R"(<node>
      <interface name="org.freedesktop.FileManager1">
        <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
      </interface></node>)";

    void serve() {
        // GDBus delivers method calls in the context that is the thread's default when the object
        // is registered, so this must come before the registration below. Otherwise loop_ would
        // not dispatch them.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A connection of its own rather than the process-wide one from g_bus_get_sync, so serve()
        // can close it at the end without affecting other users of the bus.
        GDBusConnection* bus =
            address ? g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                  | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
                    : nullptr;
        g_free(address);
        bool ok = false;
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                    GVariantIter* uris = nullptr;
                    const gchar* startup = nullptr;
                    // The iterator is newly allocated and must be freed; the & makes the string a
                    // pointer borrowed from parameters.
                    g_variant_get(parameters, "(as&s)", &uris, &startup);
                    const gchar* uri = nullptr;
                    auto* fm = static_cast<ScriptedFileManager*>(self);
                    while (g_variant_iter_next(uris, "&s", &uri)) {
                        std::lock_guard lock(fm->mu_);
                        fm->shown_.emplace_back(uri);
                    }
                    g_variant_iter_free(uris);
                    // The reply, an empty one, is sent after the URIs are recorded, so a caller
                    // that has its answer finds them in shown().
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr,
                nullptr,
                {}};
            // The object is registered before the name is requested, so nobody can reach the name
            // while the object is still absent.
            const guint object = g_dbus_connection_register_object(
                bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr,
                nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned) {
                guint32 reply = 0;
                g_variant_get(owned, "(u)", &reply);
                // A name that another program already owns gives a different reply, and ready() is
                // then false.
                ok = object != 0 && reply == 1;  // primary owner
                g_variant_unref(owned);
            }
            g_dbus_node_info_unref(node);
        }
        if (error)
            g_error_free(error);
        {
            // Failure is reported as well, since the constructor would otherwise wait forever.
            std::lock_guard lock(mu_);
            ready_ = ok;
        }
        cv_.notify_all();
        // Without the name there is nothing to serve: the thread cleans up and ends, and the
        // destructor's join returns.
        if (ok)
            g_main_loop_run(loop_);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Empty until serve() has tried to take the name, then whether it succeeded; written once,
    // under mu_.
    std::optional<bool> ready_;
    std::vector<std::string> shown_;
};

TEST(Opener, RevealAsksTheFileManagerOnTheSessionBus) {
    // Only on the private bus of its ctest entry, never on a desktop's own bus.
    if (!std::getenv("VESK_PRIVATE_BUS") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a private session bus (run under dbus-run-session)";
    ScriptedFileManager fm;
    ASSERT_TRUE(fm.ready());
    ASSERT_TRUE(has_session_bus());
    // Every file in one request.
    auto shown = reveal_in_file_manager({"/music/Night Pack/kick 01.wav", "/music/snare.wav"});
    ASSERT_TRUE(shown) << shown.error().message;
    // The spaces become %20 while the slashes stay, and the order of the paths is kept.
    EXPECT_EQ(fm.shown(), (std::vector<std::string>{"file:///music/Night%20Pack/kick%2001.wav",
                                                    "file:///music/snare.wav"}));
    // One relative path fails the whole request: the count stays at 2, so the absolute path beside
    // it was not shown either.
    EXPECT_FALSE(reveal_in_file_manager({"/music/a.wav", "relative/kick.wav"}));
    EXPECT_EQ(fm.shown().size(), 2u);
}

// Without a desktop session both say so in a sentence instead of pretending.
TEST(Opener, WithoutASessionBusTheyFailWithASentence) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The values are copied because the pointers from getenv may not survive the changes below.
    // XDG_RUNTIME_DIR is redirected too, as GIO can find a bus socket there when no address is
    // set.
    const std::string saved_address = address ? address : "";
    const std::string saved_runtime = runtime ? runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-vesk-runtime", 1);
    EXPECT_FALSE(has_session_bus());
    auto shown = reveal_in_file_manager({"/music/kick.wav"});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message,
              "There is no desktop session here to show the file in a file manager. It is at "
              "/music/kick.wav");
    auto opened = open_uri("https://example.org/help");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              "There is no desktop session here to open https://example.org/help in; open it "
              "in your browser.");
    // The old pointer serves only as a mark that the variable was set; one that was unset stays
    // unset.
    if (address)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace vesk::platform::desktop
