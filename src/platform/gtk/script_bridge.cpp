// The script bridge: commands come in through the script message handler, each
// answered with a reply; events go out by calling one fixed page function with the
// name and the JSON text as arguments.

#include <memory>
#include <string>

#include "platform/gtk/host_state.hpp"
#include "shell/call.hpp"
#include "shell/reply.hpp"

namespace vesk::platform::gtk {

gboolean DesktopHost::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    // Only our own page talks to us: navigation never leaves the app origin, and
    // the page is checked again here.
    const char* current = webkit_web_view_get_uri(m->view);
    if (!current || !is_app_uri(current) || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "Refused");
        return TRUE;
    }
    m->page_running = true;
    gchar* text = jsc_value_to_string(value);
    shell::Call call = shell::read_call_message(text ? text : "");
    g_free(text);
    if (!m->launch_files.empty()) {
        const std::vector<std::string> files = std::move(m->launch_files);
        m->launch_files.clear();
        m->self.emit(kDropEvent, drop_payload(DropStage::drop, files, PhysicalPoint{}));
    }
    if (call.command.empty() || !m->route) {
        webkit_script_message_reply_return_error_message(reply, "The call needs a command name");
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    // The answer is made in the message's own script context: a context of its own
    // per answer would start and tear down a script engine each time.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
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
        call.command);
    m->route(std::move(call));
    return TRUE;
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

}  // namespace vesk::platform::gtk
