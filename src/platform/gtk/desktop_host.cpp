/*
 * Builds the GTK window and its WebKit view, then runs the main loop that serves them until an
 * exit is asked for. open() initialises GTK, hooks the stop signals and calls build(), which
 * connects the callbacks and starts the page load; run() follows on the same thread. The callbacks
 * receive the Impl as a raw pointer, so it has to outlive the widgets. Exit and present requests
 * pass through run_on_main(), so the exit flags and the window are handled on the thread that runs
 * the loop.
 */
#include "platform/gtk/desktop_host.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <glib-unix.h>
#include <signal.h>

#include "platform/gtk/app_identity.hpp"
#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

// Needs GTK initialised, so open() calls it last. The order inside matters: scheme, message
// handler and signals are in place before the load at the end, so the page's first request and
// first message find their receivers.
base::Result<void> DesktopHost::Impl::build(const DesktopHostOptions& options) {
    const auto& window_config = config.main_window;
    const std::string storage = options.storage_dir.string();
    const std::string cache = (options.storage_dir / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so the one from the constructor is
    // dropped here.
    g_object_unref(data);
    // The temporary string supplies the terminating null a string_view lacks, and lives until the
    // call returns.
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &Impl::serve,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vesk");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vesk");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vesk",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vesk",
                     G_CALLBACK(&Impl::on_message), this);

    // The web context and content manager can be given only at construction, hence g_object_new
    // with properties instead of setters afterwards.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // GdkRGBA channels run from 0 to 1, so a configured 255 becomes 1.0 and 51 becomes 0.2.
    // Dividing by 255.0 keeps the fraction that integer division would lose.
    GdkRGBA black{window_config.background.red / 255.0, window_config.background.green / 255.0,
                  window_config.background.blue / 255.0, window_config.background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &black);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    watch_page();
    if (!options.developer_extras) {
        // Returning TRUE tells WebKit the signal is handled, which keeps its menu from opening.
        g_signal_connect(
            view, "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }),
            nullptr);
    }
    // The widget's own press handler runs last, so on_press gets the event before WebKit does.
    g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::on_press), this);
    if (window_config.drag_drop) {
        // Connected before WebKit's own class handlers, which then never see a file drag.
        g_signal_connect(view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data_received),
                         this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), this);
    }

    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, window_config.title.c_str());
    set_window_icons(window);
    gtk_window_set_default_size(window, static_cast<gint>(window_config.width),
                                static_cast<gint>(window_config.height));
    apply_min_size(window_config.min_width, window_config.min_height);
    gtk_window_set_decorated(window, window_config.decorations);
    gtk_window_set_resizable(window, window_config.resizable);
    gtk_window_set_keep_above(window, window_config.always_on_top);
    gtk_window_set_role(window, window_config.label.c_str());
    // Black behind the page until it paints.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_state), this);
    // These three are the source side of a drag that starts in this window; the drag signals on
    // the view are the receiving side.
    g_signal_connect(window, "drag-data-get", G_CALLBACK(&Impl::on_drag_data_get), this);
    g_signal_connect(window, "drag-end", G_CALLBACK(&Impl::on_drag_end), this);
    g_signal_connect(window, "drag-failed", G_CALLBACK(&Impl::on_drag_failed), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&Impl::on_scale_changed), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus_change), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus_change), this);
    // The window takes over the view's floating reference, so destroying the window releases the
    // view too.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(GTK_WIDGET(window));
    if (window_config.focus)
        gtk_window_present(window);

    // The slash is added here, so a configured "index.html" loads as kOrigin followed by
    // "/index.html".
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + window_config.url).c_str());
    return {};
}

DesktopHost::DesktopHost(const shell::AssetTable& assets, const shell::EmbeddedConfig& config)
    : impl_(std::make_unique<Impl>(*this, assets, config)) {}

// The window is destroyed in the body, while impl_ still exists, because signals sent during
// destruction may call handlers holding that pointer. It is null when build() never ran.
DesktopHost::~DesktopHost() {
    if (impl_->window)
        gtk_widget_destroy(GTK_WIDGET(impl_->window));
}

void DesktopHost::set_router(std::function<void(shell::Call)> route) {
    impl_->route = std::move(route);
}
void DesktopHost::set_launch_files(std::vector<std::string> paths) {
    impl_->launch_files = std::move(paths);
}
void DesktopHost::set_close_handler(std::function<bool()> keep_open) {
    impl_->keep_open = std::move(keep_open);
}

DesktopHostOptions DesktopHost::default_options() {
    DesktopHostOptions o;
    const char* data = g_get_user_data_dir();
    o.storage_dir =
        std::filesystem::path(data ? data : ".") / "local.brimloft.rururazer" / "webview";
#ifndef NDEBUG
    o.developer_extras = true;
#endif
    return o;
}

base::Result<void> DesktopHost::open(int argc, char** argv, DesktopHostOptions options) {
    // Copied before GTK starts, since gtk_init_check may remove the options it recognises from
    // argv and lower argc.
    impl_->argv.assign(argv, argv + argc);
    // Always-on-top, window moves and the global key grab need X11 (XWayland on Wayland).
    setenv("GDK_BACKEND", "x11", 0);
    // Unlike gtk_init, this returns FALSE without a display instead of ending the process, so the
    // caller gets an error.
    if (!gtk_init_check(&argc, &argv))
        return base::fail("cannot open the display");
    set_program_class();
    // The toolkit may unblock signals on this thread: stop signals end the program
    // through its exit steps from the main loop.
    for (int sig : {SIGINT, SIGTERM}) {
        // GLib calls this from the main loop, not in signal context, so it may allocate. A signal
        // arriving before run() waits until the loop starts. The source stays installed, and
        // repeats are ignored by request_exit().
        g_unix_signal_add(
            sig,
            +[](gpointer self) -> gboolean {
                static_cast<DesktopHost*>(self)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    return impl_->build(options);
}

int DesktopHost::run() {
    // An exit requested before the loop starts skips it, and its code is returned at once.
    if (!impl_->quit_requested) {
        impl_->loop_running = true;
        gtk_main();
        impl_->loop_running = false;
    }
    return impl_->exit_code;
}

void DesktopHost::request_exit(int code) {
    Impl* m = impl_.get();
    run_on_main([m, code] {
        // The first request wins: after request_exit(3), a later request_exit(0) leaves the code
        // at 3.
        if (m->quit_requested)
            return;
        m->quit_requested = true;
        m->exit_code = code;
        // gtk_main_quit is valid only inside a running loop; before that, the flag set above is
        // enough for run().
        if (m->loop_running)
            gtk_main_quit();
    });
}

void DesktopHost::present_window() {
    Impl* m = impl_.get();
    run_on_main([m] {
        if (m->window)
            gtk_window_present(m->window);
    });
}

void DesktopHost::run_on_main(std::function<void()> closure) {
    // The C callback carries one pointer, so the closure moves to the heap and the destroy notify
    // frees it after its single run. While the loop runs, a call on its thread executes the
    // closure before returning; from another thread it is queued and not awaited, so whatever it
    // captures must live until then.
    auto* fn = new std::function<void()>(std::move(closure));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        fn, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace vesk::platform::gtk
