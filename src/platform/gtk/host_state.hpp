#pragma once

// The desktop host's state, shared by the files of its concerns (one each: the app
// scheme, the script bridge, the navigation lock, the frameless window, the drop
// target, drag-out, dialogs, the opener and restart, the window operations).
//
// Main thread only: every member is read and written on the GTK main thread. Other
// threads reach it only through on_main or DesktopHost::run_on_main.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "platform/gtk/desktop_host.hpp"
#include "platform/gtk/window_events.hpp"

namespace vesk::platform::gtk {

inline constexpr std::string_view kScheme = "vesk";
inline constexpr std::string_view kOrigin = "vesk://localhost";
inline constexpr int kEdge = 6;  // pixels at the window border that resize it

// Runs `fn` on the GTK main thread and waits for its value.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (g_main_context_is_owner(g_main_context_default()))
        return fn();
    struct Job {
        F fn;
        std::promise<R> done;
    };
    auto* job = new Job{std::move(fn), {}};
    auto future = job->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            j->done.set_value(j->fn());
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    return future.get();
}

struct DesktopHost::Impl {
    DesktopHost& self;
    const shell::AssetTable& assets;
    const shell::EmbeddedConfig& config;
    std::function<void(shell::Call)> route;
    std::function<bool()> keep_open;
    std::vector<std::string> argv;  // as the program was started, for a restart
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GdkEvent* last_press = nullptr;  // the press a page-driven move or drag starts from
    std::vector<std::string> drag_uris;
    // Drag-out: the drag under way with its channel.
    struct DragOut {
        GdkDragContext* context = nullptr;  // not held: compared only
        std::optional<std::string> channel;
        bool failed = false;
    };
    std::optional<DragOut> drag_out;

    // Window events.
    guint resize_source = 0;  // the idle that reports the latest size once per turn
    std::optional<std::pair<std::uint32_t, std::uint32_t>> reported_size;
    std::optional<bool> reported_focus;

    // Files dragged over the view from anywhere: our own handlers take every drag that
    // offers a uri-list, so the page hears of it and WebKit never navigates to a file.
    enum class Wanted { enter, drop };
    struct Request {
        GdkDragContext* context;  // held
        Wanted wanted;
    };
    struct Incoming {
        GdkDragContext* context = nullptr;  // the drag being tracked, not held
        bool entered = false;               // the page has had its enter
        bool refused = false;               // it carries no local files
        bool dropping = false;
        PhysicalPoint at;
        guint leave_source = 0;
    } incoming;
    std::deque<Request> requests;  // data asked for, answered in order
    bool fullscreen = false;
    bool maximized = false;
    int exit_code = 0;
    bool loop_running = false;
    bool quit_requested = false;
    bool closing = false;
    // Files the program was started with (a launcher's %F): they reach the page as one
    // drop once the page is running, that is when its first call arrives.
    std::vector<std::string> launch_files;
    // The page has called since it loaded and its process runs (page_life.cpp); read
    // from any thread.
    std::atomic<bool> page_running{false};

    Impl(DesktopHost& host, const shell::AssetTable& table, const shell::EmbeddedConfig& c)
        : self(host), assets(table), config(c) {}

    ~Impl() {
        if (last_press)
            gdk_event_free(last_press);
        if (resize_source)
            g_source_remove(resize_source);
        if (incoming.leave_source)
            g_source_remove(incoming.leave_source);
        for (auto& r : requests)
            g_object_unref(r.context);
    }

    double scale() const { return window ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1.0; }

    // The app scheme (app_scheme.cpp).
    static void serve(WebKitURISchemeRequest* request, gpointer data);

    // Commands from the page (script_bridge.cpp; events go out in DesktopHost::emit there).
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);

    // Navigation locked to the app origin (navigation_lock.cpp).
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);

    // The frameless window: edge resizing, state, closing, size and focus reports
    // (frameless_window.cpp).
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer data);
    // Reports only the size the window has when the loop has nothing else to do, so a
    // burst of configure events gives one event with the latest size.
    void schedule_resized();
    static gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data);
    void apply_min_size(double width, double height);

    // Files dragged onto the view (drop_target.cpp).
    PhysicalPoint physical(gint x, gint y) const;
    void emit_drop(DropStage stage, const std::vector<std::string>& paths = {});
    void forget_incoming();
    void track(GdkDragContext* context);
    void ask_data(GtkWidget* widget, GdkDragContext* context, Wanted wanted, guint time);
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer data);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time,
                                      gpointer data);
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data);

    // Drag-out (drag_out.cpp).
    static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint,
                                 guint, gpointer data);
    void post_drag_end(const std::optional<std::string>& channel, bool dropped);
    bool button_held() const;
    static gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult,
                                   gpointer data);
    static void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data);

    // The widgets and their signals (desktop_host.cpp).
    base::Result<void> build(const DesktopHostOptions& options);
    // Keeps page_running (page_life.cpp).
    void watch_page();
};

}  // namespace vesk::platform::gtk
