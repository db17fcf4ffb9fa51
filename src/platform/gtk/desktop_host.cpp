#include "platform/gtk/desktop_host.hpp"

#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "base/diagnostics.hpp"
#include "base/json/value.hpp"
#include "base/saturating.hpp"
#include "platform/gtk/app_identity.hpp"
#include "platform/gtk/opener.hpp"
#include "platform/gtk/window_events.hpp"
#include "shell/grants.hpp"
#include "shell/sound_settings.hpp"

namespace vesk::platform::gtk {
namespace {

constexpr std::string_view kScheme = "vesk";
constexpr std::string_view kOrigin = "vesk://localhost";
constexpr int kEdge = 6;  // pixels at the window border that resize it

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

std::vector<std::string> saved_argv;

constexpr std::string_view kStartDrag = "plugin:drag|start_drag";
constexpr std::size_t kPendingDragsKept = 16;

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uris(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom())
            return true;
    }
    return false;
}

GdkDragAction copy_or_suggested(GdkDragContext* context) {
    if (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY)
        return GDK_ACTION_COPY;
    return gdk_drag_context_get_suggested_action(context);
}

// A drag-out the page asked for: its files and the channel its end is posted to.
struct PendingDrag {
    std::vector<std::string> paths;
    std::string channel;
};

}  // namespace

bool is_app_uri(std::string_view uri) {
    return uri == kOrigin
           || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size()
               && (uri[kOrigin.size()] == '/' || uri[kOrigin.size()] == '?'
                   || uri[kOrigin.size()] == '#'));
}

struct DesktopHost::Impl {
    DesktopHost& self;
    const shell::AssetTable& assets;
    const shell::EmbeddedConfig& config;
    std::function<void(shell::Call)> route;
    std::function<bool()> keep_open;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GdkEvent* last_press = nullptr;  // the press a page-driven move or drag starts from
    std::vector<std::string> drag_uris;
    // Drag-out: the channels named by the page's start calls not yet started, and the
    // drag under way with its channel.
    std::deque<PendingDrag> pending_drags;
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

    // --- the app scheme -------------------------------------------------------------
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        GError* error = nullptr;
        if (!is_app_uri(uri)) {
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto answer = shell::serve_asset(m->assets, m->config.policy, path ? path : "/");
        if (!answer) {
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        answer.error().message.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = answer->body.size();
        GBytes* bytes = g_bytes_new(answer->body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (answer->policy)
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        answer->policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // --- commands ---------------------------------------------------------------------
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        // Only our own page talks to us: navigation never leaves the app origin, and
        // the page is checked again here.
        const char* current = webkit_web_view_get_uri(m->view);
        if (!current || !is_app_uri(current) || !jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "Refused");
            return TRUE;
        }
        gchar* text = jsc_value_to_string(value);
        auto parsed = json::parse_text(text ? text : "");
        g_free(text);
        std::string command;
        std::shared_ptr<json::Value> args;
        if (parsed && parsed->is_object()) {
            auto cmd = parsed->find("cmd");
            if (cmd != parsed->end() && cmd->is_string())
                command = cmd->get_ref<const std::string&>();
            auto a = parsed->find("args");
            args = std::make_shared<json::Value>(
                a == parsed->end() || a->is_null() ? json::Value::object() : *a);
        }
        if (command == kStartDrag && args)
            m->note_drag_channel(*args);
        if (!m->launch_files.empty()) {
            const std::vector<std::string> files = std::move(m->launch_files);
            m->launch_files.clear();
            m->self.emit(kDropEvent, drop_payload(DropStage::drop, files, PhysicalPoint{}));
        }
        if (command.empty() || !m->route) {
            webkit_script_message_reply_return_error_message(reply,
                                                             "The call needs a command name");
            return TRUE;
        }
        webkit_script_message_reply_ref(reply);
        // The answer is made in the message's own script context: a context of its own
        // per answer would start and tear down a script engine each time.
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        shell::Call call;
        call.command = command;
        call.args = std::move(args);
        call.reply = shell::Reply(
            [reply, context](bool ok, std::string payload) {
                // Answers go back on the main thread.
                struct Answer {
                    WebKitScriptMessageReply* reply;
                    JSCContext* context;
                    bool ok;
                    std::string payload;
                };
                auto* a = new Answer{reply, context, ok, std::move(payload)};
                g_main_context_invoke_full(
                    nullptr, G_PRIORITY_DEFAULT,
                    [](gpointer d) -> gboolean {
                        auto* x = static_cast<Answer*>(d);
                        if (x->ok) {
                            JSCValue* v = jsc_value_new_string(x->context, x->payload.c_str());
                            webkit_script_message_reply_return_value(x->reply, v);
                            g_object_unref(v);
                        } else {
                            webkit_script_message_reply_return_error_message(x->reply,
                                                                             x->payload.c_str());
                        }
                        webkit_script_message_reply_unref(x->reply);
                        g_object_unref(x->context);
                        return G_SOURCE_REMOVE;
                    },
                    a, [](gpointer d) { delete static_cast<Answer*>(d); });
            },
            command);
        m->route(std::move(call));
        return TRUE;
    }

    // --- lock-down ----------------------------------------------------------------------
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Links out of the page go to the system's handler, for the opener's schemes only.
        if (webkit_navigation_action_is_user_gesture(action) && shell::opener_url_allowed(uri)) {
            if (auto opened = open_uri(uri); !opened)
                base::diag("could not open a link: ", opened.error().message);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // --- the frameless window: edge resizing and page-driven moves -----------------------
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (m->last_press)
            gdk_event_free(m->last_press);
        m->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
        if (event->button != 1 || m->maximized || m->fullscreen)
            return FALSE;
        int w = 0, h = 0;
        gtk_window_get_size(m->window, &w, &h);
        const bool left = event->x < kEdge, right = event->x >= w - kEdge;
        const bool top = event->y < kEdge, bottom = event->y >= h - kEdge;
        if (!(left || right || top || bottom))
            return FALSE;
        GdkWindowEdge edge = top      ? (left    ? GDK_WINDOW_EDGE_NORTH_WEST
                                         : right ? GDK_WINDOW_EDGE_NORTH_EAST
                                                 : GDK_WINDOW_EDGE_NORTH)
                             : bottom ? (left    ? GDK_WINDOW_EDGE_SOUTH_WEST
                                         : right ? GDK_WINDOW_EDGE_SOUTH_EAST
                                                 : GDK_WINDOW_EDGE_SOUTH)
                             : left   ? GDK_WINDOW_EDGE_WEST
                                      : GDK_WINDOW_EDGE_EAST;
        gtk_window_begin_resize_drag(m->window, edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        m->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        m->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (m->keep_open && m->keep_open())
            return TRUE;
        m->self.request_exit(0);
        return TRUE;
    }

    static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint,
                                 guint, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        std::vector<gchar*> uris;
        for (auto& u : m->drag_uris)
            uris.push_back(const_cast<gchar*>(u.c_str()));
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(selection, uris.data());
    }

    // --- window size and focus ---------------------------------------------------------
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        static_cast<Impl*>(data)->schedule_resized();
        return FALSE;
    }

    static void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
        static_cast<Impl*>(data)->schedule_resized();
    }

    // Reports only the size the window has when the loop has nothing else to do, so a
    // burst of configure events gives one event with the latest size.
    void schedule_resized() {
        if (resize_source)
            return;
        resize_source = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* m = static_cast<Impl*>(data);
                m->resize_source = 0;
                int w = 0, h = 0;
                gtk_window_get_size(m->window, &w, &h);
                const double s = m->scale();
                const std::pair size{base::saturating_cast<std::uint32_t>(w * s),
                                     base::saturating_cast<std::uint32_t>(h * s)};
                if (m->reported_size != size) {
                    m->reported_size = size;
                    m->self.emit(kResizedEvent, resized_payload(size.first, size.second));
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }

    static gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        const bool focused = event->in != 0;
        if (m->reported_focus != focused) {
            m->reported_focus = focused;
            m->self.emit(kFocusEvent, focus_payload(focused));
        }
        return FALSE;
    }

    // --- files dragged onto the view ----------------------------------------------------
    PhysicalPoint physical(gint x, gint y) const {
        const double s = scale();
        return {base::round_saturating<std::int32_t>(x * s),
                base::round_saturating<std::int32_t>(y * s)};
    }

    void emit_drop(DropStage stage, const std::vector<std::string>& paths = {}) {
        self.emit(kDropEvent, drop_payload(stage, paths, incoming.at));
    }

    void forget_incoming() {
        if (incoming.leave_source)
            g_source_remove(incoming.leave_source);
        incoming = Incoming{};
    }

    void track(GdkDragContext* context) {
        if (incoming.context == context)
            return;
        forget_incoming();
        incoming.context = context;
    }

    void ask_data(GtkWidget* widget, GdkDragContext* context, Wanted wanted, guint time) {
        // Queued first: a drag from this program may answer inside the call.
        requests.push_back({GDK_DRAG_CONTEXT(g_object_ref(context)), wanted});
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }

    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (!offers_uris(context))
            return FALSE;  // WebKit's own drags inside the page
        const bool fresh = m->incoming.context != context;
        m->track(context);
        if (m->incoming.leave_source) {  // back inside before the leave was reported
            g_source_remove(m->incoming.leave_source);
            m->incoming.leave_source = 0;
        }
        m->incoming.at = m->physical(x, y);
        if (fresh) {
            m->ask_data(widget, context, Wanted::enter, time);
        } else if (m->incoming.entered) {
            m->emit_drop(DropStage::over);
        }
        gdk_drag_status(context,
                        m->incoming.refused ? GdkDragAction(0) : copy_or_suggested(context), time);
        return TRUE;
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (!offers_uris(context))
            return FALSE;
        m->track(context);
        if (m->incoming.leave_source) {  // the toolkit leaves just before it drops
            g_source_remove(m->incoming.leave_source);
            m->incoming.leave_source = 0;
        }
        m->incoming.dropping = true;
        m->incoming.at = m->physical(x, y);
        m->ask_data(widget, context, Wanted::drop, time);
        return TRUE;
    }

    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time,
                                      gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (m->requests.empty() || m->requests.front().context != context)
            return;  // WebKit asked
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        const Wanted wanted = m->requests.front().wanted;
        g_object_unref(m->requests.front().context);
        m->requests.pop_front();
        if (m->incoming.context != context)
            return;  // a drag already over
        const guchar* bytes = gtk_selection_data_get_data(selection);
        const gint length = gtk_selection_data_get_length(selection);
        const auto paths =
            bytes && length > 0 ? paths_from_uri_list(std::string_view(
                reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)))
                                : std::vector<std::string>();
        if (wanted == Wanted::enter) {
            if (m->incoming.dropping)
                return;  // the drop's own answer follows
            if (paths.empty()) {
                m->incoming.refused = true;
            } else {
                m->incoming.entered = true;
                m->emit_drop(DropStage::enter, paths);
            }
            return;
        }
        if (!paths.empty()) {
            m->emit_drop(DropStage::drop, paths);
        } else if (m->incoming.entered) {
            m->emit_drop(DropStage::leave);
        }
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        m->forget_incoming();
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (m->incoming.context != context)
            return;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        if (m->incoming.dropping || m->incoming.leave_source)
            return;
        // Reported a turn later: a drop that follows at once is no leave.
        m->incoming.leave_source = g_idle_add(
            [](gpointer d) -> gboolean {
                auto* x = static_cast<Impl*>(d);
                x->incoming.leave_source = 0;
                if (!x->incoming.dropping) {
                    if (x->incoming.entered)
                        x->emit_drop(DropStage::leave);
                    x->forget_incoming();
                }
                return G_SOURCE_REMOVE;
            },
            m);
    }

    // --- drag-out ---------------------------------------------------------------------
    // The page names the channel for the end of its drag in the call's arguments; the
    // start itself receives only the files, so the channel is kept here by those files.
    void note_drag_channel(const json::Value& args) {
        if (!args.is_object())
            return;
        auto channel = args.find("onEvent");
        auto items = args.find("item");
        if (channel == args.end() || !channel->is_string() || items == args.end()
            || !items->is_array())
            return;
        PendingDrag pending;
        pending.channel = channel->get<std::string>();
        for (const auto& item : *items) {
            if (!item.is_string())
                return;
            pending.paths.push_back(item.get<std::string>());
        }
        pending_drags.push_back(std::move(pending));
        if (pending_drags.size() > kPendingDragsKept)
            pending_drags.pop_front();
    }

    std::optional<std::string> take_drag_channel(const std::vector<std::string>& paths) {
        for (auto it = pending_drags.begin(); it != pending_drags.end(); ++it) {
            if (it->paths == paths) {
                std::string channel = std::move(it->channel);
                pending_drags.erase(it);
                return channel;
            }
        }
        return std::nullopt;
    }

    void post_drag_end(const std::optional<std::string>& channel, bool dropped) {
        if (channel)
            self.emit(channel_event(*channel), drag_end_payload(dropped));
    }

    bool button_held() const {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view)));
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!gdk || !device)
            return true;
        GdkModifierType mask{};
        gdk_window_get_device_position(gdk, device, nullptr, nullptr, &mask);
        return (mask & GDK_BUTTON1_MASK) != 0;
    }

    static gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult,
                                   gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (m->drag_out && m->drag_out->context == context)
            m->drag_out->failed = true;
        return FALSE;  // the toolkit's own animation back to the start
    }

    static void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data) {
        auto* m = static_cast<Impl*>(data);
        if (!m->drag_out || m->drag_out->context != context)
            return;  // one already reported
        DragOut ended = std::move(*m->drag_out);
        m->drag_out.reset();
        // The context alone reports success for a drop nothing took; the failure signal tells.
        m->post_drag_end(ended.channel, !ended.failed && gdk_drag_drop_succeeded(context));
    }

    void apply_min_size(double width, double height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<gint>(width);
        hints.min_height = static_cast<gint>(height);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    base::Result<void> build(const DesktopHostOptions& options) {
        const auto& window_config = config.main_window;
        const std::string storage = options.storage_dir.string();
        const std::string cache = (options.storage_dir / "cache").string();
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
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

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
        g_object_unref(context);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        GdkRGBA black{window_config.background.red / 255.0, window_config.background.green / 255.0,
                      window_config.background.blue / 255.0,
                      window_config.background.alpha / 255.0};
        webkit_web_view_set_background_color(view, &black);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        if (!options.developer_extras) {
            g_signal_connect(
                view, "context-menu",
                G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) -> gboolean { return TRUE; }),
                nullptr);
        }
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
        g_signal_connect(window, "drag-data-get", G_CALLBACK(&Impl::on_drag_data_get), this);
        g_signal_connect(window, "drag-end", G_CALLBACK(&Impl::on_drag_end), this);
        g_signal_connect(window, "drag-failed", G_CALLBACK(&Impl::on_drag_failed), this);
        g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), this);
        g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&Impl::on_scale_changed), this);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus_change), this);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(&Impl::on_focus_change), this);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(GTK_WIDGET(window));
        if (window_config.focus)
            gtk_window_present(window);

        webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + window_config.url).c_str());
        return {};
    }
};

DesktopHost::DesktopHost(const shell::AssetTable& assets, const shell::EmbeddedConfig& config)
    : impl_(std::make_unique<Impl>(*this, assets, config)) {}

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
    saved_argv.assign(argv, argv + argc);
    // Always-on-top, window moves and the global key grab need X11 (XWayland on Wayland).
    setenv("GDK_BACKEND", "x11", 0);
    if (!gtk_init_check(&argc, &argv))
        return base::fail("cannot open the display");
    set_program_class();
    // The toolkit may unblock signals on this thread: stop signals end the program
    // through its exit steps from the main loop.
    for (int sig : {SIGINT, SIGTERM}) {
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
    if (!impl_->quit_requested) {
        impl_->loop_running = true;
        gtk_main();
        impl_->loop_running = false;
    }
    return impl_->exit_code;
}

void DesktopHost::emit(std::string_view name, std::string payload_json) {
    struct Event {
        Impl* m;
        std::string name, payload;
    };
    auto* e = new Event{impl_.get(), std::string(name),
                        payload_json.empty() ? "null" : std::move(payload_json)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            auto* ev = static_cast<Event*>(d);
            if (ev->m->view) {
                // Name and payload travel as arguments; the body is a fixed text.
                GVariantDict args;
                g_variant_dict_init(&args, nullptr);
                g_variant_dict_insert(&args, "n", "s", ev->name.c_str());
                g_variant_dict_insert(&args, "p", "s", ev->payload.c_str());
                const std::string body =
                    "if (window.__vesk) " + std::string(kEventFunction) + "(n, p);";
                webkit_web_view_call_async_javascript_function(ev->m->view, body.c_str(), -1,
                                                               g_variant_dict_end(&args), nullptr,
                                                               nullptr, nullptr, nullptr, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        e, [](gpointer d) { delete static_cast<Event*>(d); });
}

void DesktopHost::request_exit(int code) {
    Impl* m = impl_.get();
    run_on_main([m, code] {
        if (m->quit_requested)
            return;
        m->quit_requested = true;
        m->exit_code = code;
        if (m->loop_running)
            gtk_main_quit();
    });
}

void DesktopHost::run_on_main(std::function<void()> closure) {
    auto* fn = new std::function<void()>(std::move(closure));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        fn, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// --- dialogs ------------------------------------------------------------------------------

namespace {

struct DialogJob {
    GtkFileChooserNative* dialog = nullptr;
    std::promise<std::vector<std::string>> done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<shell::FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Collects the chosen files when the dialog answers, on the main loop (no nested loop).
void connect_response(GtkFileChooserNative* dialog, DialogJob* job) {
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* j = static_cast<DialogJob*>(data);
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* it = files; it; it = it->next) {
                                 paths.emplace_back(static_cast<char*>(it->data));
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                         }
                         j->done.set_value(std::move(paths));
                         g_object_unref(d);
                         delete j;
                     }),
                     job);
}

}  // namespace

base::Result<std::vector<std::string>> DesktopHost::open_dialog(const shell::OpenDialogOptions& o) {
    if (g_main_context_is_owner(g_main_context_default())) {
        return base::fail("A dialog can't be shown from the main thread");
    }
    Impl* m = impl_.get();
    auto* job = new DialogJob;
    auto future = job->done.get_future();
    run_on_main([m, o, job] {
        auto* d = gtk_file_chooser_native_new(
            o.title.c_str(), m->window,
            o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), o.multiple);
        if (o.default_path)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), o.default_path->c_str());
        add_filters(GTK_FILE_CHOOSER(d), o.filters);
        job->dialog = d;
        connect_response(d, job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    return future.get();
}

base::Result<std::optional<std::string>> DesktopHost::save_dialog(
    const shell::SaveDialogOptions& o) {
    if (g_main_context_is_owner(g_main_context_default())) {
        return base::fail("A dialog can't be shown from the main thread");
    }
    Impl* m = impl_.get();
    auto* job = new DialogJob;
    auto future = job->done.get_future();
    run_on_main([m, o, job] {
        auto* d = gtk_file_chooser_native_new(o.title.c_str(), m->window,
                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), o.suggested_name.c_str());
        if (o.start_dir)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), o.start_dir->c_str());
        add_filters(GTK_FILE_CHOOSER(d), o.filters);
        job->dialog = d;
        connect_response(d, job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    auto paths = future.get();
    if (paths.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(paths.front());
}

// --- drag-out, opener, restart --------------------------------------------------------------

base::Result<void> DesktopHost::start_drag(const std::vector<std::string>& paths,
                                           const std::string& icon_path) {
    Impl* m = impl_.get();
    return on_main([m, paths, icon_path]() -> base::Result<void> {
        const std::optional<std::string> channel = m->take_drag_channel(paths);
        std::vector<std::string> uris;
        for (const auto& p : paths) {
            gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
            if (!uri) {
                m->post_drag_end(channel, false);
                return base::fail("Not a local file: " + p);
            }
            uris.emplace_back(uri);
            g_free(uri);
        }
        if (!m->button_held()) {
            // Let go before the call came: a drag now would follow the pointer with no
            // button down until the next click. It ends here, unstarted.
            m->post_drag_end(channel, false);
            return {};
        }
        m->drag_uris = std::move(uris);
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        GdkDragContext* drag = gtk_drag_begin_with_coordinates(
            GTK_WIDGET(m->window), targets, GDK_ACTION_COPY, 1, m->last_press, -1, -1);
        gtk_target_list_unref(targets);
        if (!drag) {
            m->post_drag_end(channel, false);
            return base::fail("The drag could not start");
        }
        // A drag still under way (the toolkit lets only one run) is over for the page now.
        if (m->drag_out)
            m->post_drag_end(m->drag_out->channel, false);
        m->drag_out = Impl::DragOut{drag, channel, false};
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path.c_str(), nullptr)) {
            gtk_drag_set_icon_pixbuf(drag, icon, 0, 0);
            g_object_unref(icon);
        }
        return {};
    });
}

base::Result<void> DesktopHost::open_url(const std::string& url) {
    return open_uri(url);
}

base::Result<void> DesktopHost::reveal(const std::string& path) {
    return reveal_in_file_manager(path);
}

base::Result<void> DesktopHost::restart() {
    return on_main([]() -> base::Result<void> {
        std::vector<char*> args;
        for (auto& a : saved_argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv("/proc/self/exe", args.data());
        return base::fail(std::string("Could not restart: ") + g_strerror(errno));
    });
}

base::Result<bool> DesktopHost::open_sound_settings() {
    return shell::open_sound_settings();
}

// --- window operations --------------------------------------------------------------------

base::Result<void> DesktopHost::minimize() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        gtk_window_iconify(m->window);
        return {};
    });
}

base::Result<void> DesktopHost::toggle_maximize() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        if (gtk_window_is_maximized(m->window)) {
            gtk_window_unmaximize(m->window);
        } else {
            gtk_window_maximize(m->window);
        }
        return {};
    });
}

base::Result<void> DesktopHost::close() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        gtk_window_close(m->window);  // passes through the close policy
        return {};
    });
}

base::Result<bool> DesktopHost::is_maximized() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<bool> {
        return static_cast<bool>(gtk_window_is_maximized(m->window));
    });
}

base::Result<void> DesktopHost::start_dragging() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        if (!m->last_press)
            return base::fail("No pointer press to move the window from");
        gdouble x = 0, y = 0;
        gdk_event_get_root_coords(m->last_press, &x, &y);
        gtk_window_begin_move_drag(m->window, 1, static_cast<gint>(x), static_cast<gint>(y),
                                   gdk_event_get_time(m->last_press));
        return {};
    });
}

base::Result<shell::WindowSize> DesktopHost::inner_size() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<shell::WindowSize> {
        int w = 0, h = 0;
        gtk_window_get_size(m->window, &w, &h);
        const double s = m->scale();
        return shell::WindowSize{base::saturating_cast<std::uint32_t>(w * s),
                                 base::saturating_cast<std::uint32_t>(h * s)};
    });
}

base::Result<double> DesktopHost::scale_factor() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<double> { return m->scale(); });
}

base::Result<void> DesktopHost::set_zoom(double factor) {
    Impl* m = impl_.get();
    return on_main([m, factor]() -> base::Result<void> {
        webkit_web_view_set_zoom_level(m->view, factor);
        return {};
    });
}

base::Result<bool> DesktopHost::is_fullscreen() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<bool> { return m->fullscreen; });
}

base::Result<void> DesktopHost::set_fullscreen(bool on) {
    Impl* m = impl_.get();
    return on_main([m, on]() -> base::Result<void> {
        on ? gtk_window_fullscreen(m->window) : gtk_window_unfullscreen(m->window);
        return {};
    });
}

base::Result<void> DesktopHost::unmaximize() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        gtk_window_unmaximize(m->window);
        return {};
    });
}

base::Result<shell::WindowPosition> DesktopHost::outer_position() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<shell::WindowPosition> {
        int x = 0, y = 0;
        gtk_window_get_position(m->window, &x, &y);
        const double s = m->scale();
        return shell::WindowPosition{base::saturating_cast<std::int32_t>(x * s),
                                     base::saturating_cast<std::int32_t>(y * s)};
    });
}

base::Result<std::optional<shell::WindowSize>> DesktopHost::current_monitor_size() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<std::optional<shell::WindowSize>> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m->window));
        if (!gdk)
            return std::optional<shell::WindowSize>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
        if (!monitor)
            return std::optional<shell::WindowSize>();
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);
        const int s = gdk_monitor_get_scale_factor(monitor);
        return std::optional<shell::WindowSize>(
            shell::WindowSize{base::saturating_cast<std::uint32_t>(r.width * s),
                              base::saturating_cast<std::uint32_t>(r.height * s)});
    });
}

base::Result<void> DesktopHost::set_min_inner_size(double width, double height) {
    Impl* m = impl_.get();
    return on_main([m, width, height]() -> base::Result<void> {
        m->apply_min_size(width, height);
        return {};
    });
}

base::Result<void> DesktopHost::set_inner_size(double width, double height) {
    Impl* m = impl_.get();
    return on_main([m, width, height]() -> base::Result<void> {
        gtk_window_resize(m->window, base::saturating_cast<gint>(width),
                          base::saturating_cast<gint>(height));
        return {};
    });
}

base::Result<void> DesktopHost::set_inner_size_physical(shell::WindowSize size) {
    Impl* m = impl_.get();
    return on_main([m, size]() -> base::Result<void> {
        const double s = m->scale();
        gtk_window_resize(m->window, base::saturating_cast<gint>(size.width / s),
                          base::saturating_cast<gint>(size.height / s));
        return {};
    });
}

base::Result<void> DesktopHost::set_outer_position(shell::WindowPosition position) {
    Impl* m = impl_.get();
    return on_main([m, position]() -> base::Result<void> {
        const double s = m->scale();
        gtk_window_move(m->window, base::saturating_cast<gint>(position.x / s),
                        base::saturating_cast<gint>(position.y / s));
        return {};
    });
}

base::Result<void> DesktopHost::set_always_on_top(bool on) {
    Impl* m = impl_.get();
    return on_main([m, on]() -> base::Result<void> {
        gtk_window_set_keep_above(m->window, on);
        return {};
    });
}

}  // namespace vesk::platform::gtk
