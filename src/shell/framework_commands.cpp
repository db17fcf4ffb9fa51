/*
 * Answers the "plugin:" commands and decides which dispatcher a call goes to. entries() pairs each
 * key with a handler that reads its arguments from the CommandContext, gets the Desktop through
 * desktop_of() where it needs one, and returns JSON text or an error. Argument errors end a
 * handler early, before the desktop is asked to do anything. CallRouter::route() stands in front
 * of the dispatchers: it tells framework keys by their prefix, checks their grant and only then
 * passes the call on.
 */
#include "shell/framework_commands.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "shell/config.hpp"
#include "shell/desktop.hpp"
#include "shell/frame_texts.hpp"
#include "shell/grants.hpp"
#include "shell/host.hpp"
#include "shell/reveal_line.hpp"
#include "shell/system_services.hpp"

namespace vesk::shell {
namespace {

using Out = base::Result<std::string>;

// The page shows one file at a time in its folder.
constexpr json::ListBound kRevealedFiles{16, "At most 16 files can be shown in a folder at once"};
// The page drags out one sample, or a kit's few.
constexpr json::ListBound kDraggedFiles{1'000, "At most 1,000 files can be dragged at once"};
// Checked by read_open_options() before it copies the list, so a longer one fails the call and no
// dialog opens.
constexpr json::ListBound kDialogFilters{100, "A file dialog can have at most 100 filters"};
// Counted for each filter on its own: a call can carry up to 100 times 100, or 10,000, extensions.
constexpr json::ListBound kFilterExtensions{
    100, "A file dialog's filter can name at most 100 extensions"};

// Handlers answer with JSON text, so a plain string has to go through the writer to become a JSON
// string; returned bare, it would not parse on the page.
std::string json_string(std::string_view text) {
    json::Writer w;
    w.string(text);
    return w.take();
}

// A context may come without a host. Handlers that act on the window fail here with a text instead
// of following a null pointer. The Desktop stays the host's; the pointer is only borrowed.
base::Result<Desktop*> desktop_of(CommandContext& ctx) {
    if (ctx.host() == nullptr)
        return base::fail("This window has no desktop services");
    return &ctx.host()->desktop();
}

// Turns a desktop call that yields no value into a command's answer: JSON null on success, the
// desktop's own error otherwise.
Out done(base::Result<void> r) {
    if (!r)
        return base::fail(std::move(r.error()));
    return std::string("null");
}

// The options object of a dialog call: under "options", or the arguments themselves.
const json::Value* options_of(CommandContext& ctx) {
    if (const json::Value* o = ctx.optional_value("options"))
        return o;
    // Null tells read_open_options() to look each field up among the call's arguments.
    return nullptr;
}

// Fields that are absent keep the defaults of OpenDialogOptions. A title, directory, multiple or
// defaultPath of the wrong type fails the call, while wrongly shaped parts of the filters are
// passed over.
base::Result<OpenDialogOptions> read_open_options(CommandContext& ctx) {
    OpenDialogOptions o;
    const json::Value* src = options_of(ctx);
    // Finds one field, or null when it is absent. Once "options" is given, only that object is
    // searched: if it is not an object every field counts as absent, and the arguments beside it
    // are not consulted.
    auto field = [&](std::string_view key) -> const json::Value* {
        if (src) {
            if (!src->is_object())
                return nullptr;
            auto it = src->find(key);
            // An explicit JSON null counts as absent, so it leaves the default in place.
            return it == src->end() || it->is_null() ? nullptr : &*it;
        }
        return ctx.optional_value(key);
    };
    // Reads one field with the given reader and writes to `out` only on success. The error names
    // the argument as the page passed it: a bad title inside the options object is reported under
    // "options", one passed directly under "title".
    auto read_into = [&](std::string_view key, auto& out, auto read) -> base::Result<void> {
        if (const json::Value* v = field(key)) {
            auto r = read(*v);
            if (!r)
                return base::fail(ctx.arg_error(src ? "options" : key, r.error().message));
            out = std::move(*r);
        }
        return {};
    };
    VESK_TRY(read_into("title", o.title, json::read_string));
    VESK_TRY(read_into("directory", o.directory, json::read_bool));
    VESK_TRY(read_into("multiple", o.multiple, json::read_bool));
    // Read into a local first, so that an empty path leaves default_path unset.
    std::string default_path;
    VESK_TRY(read_into("defaultPath", default_path, json::read_string));
    if (!default_path.empty())
        o.default_path = default_path;
    // Anything but an array is taken as no filters, without an error.
    if (const json::Value* filters = field("filters"); filters && filters->is_array()) {
        VESK_TRY(json::check_length(*filters, kDialogFilters));
        for (const auto& f : *filters) {
            // Each entry of the array adds a filter, even one that is no object or lacks a string
            // name; what is missing keeps its default.
            FileFilter filter;
            if (f.is_object()) {
                if (auto n = f.find("name"); n != f.end() && n->is_string())
                    filter.name = *n;
                if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
                    VESK_TRY(json::check_length(*e, kFilterExtensions));
                    for (const auto& x : *e) {
                        // Items that are not strings are dropped and the rest of the list is kept.
                        if (x.is_string())
                            filter.extensions.push_back(x);
                    }
                }
            }
            o.filters.push_back(std::move(filter));
        }
    }
    return o;
}

// Builds the list in two parts: the handlers written out here, then a refusal for each granted
// key.
std::vector<CommandEntry> entries() {
    std::vector<CommandEntry> e;
    // Several handlers keep a reference to this object and run long after entries() has returned,
    // so it must live at least as long as the table.
    const EmbeddedConfig& config = embedded_config();

    e.push_back({"plugin:app|version", [&config](CommandContext&) -> Out {
                     return json_string(config.version.text());
                 }});
    e.push_back({"plugin:app|name", [&config](CommandContext&) -> Out {
                     return json_string(config.product_name);
                 }});
    e.push_back({"plugin:app|identifier", [&config](CommandContext&) -> Out {
                     return json_string(config.identifier);
                 }});
    // The page asks instead of reading its user agent.
    e.push_back({"plugin:os|platform", [](CommandContext&) -> Out {
                     return json_string("linux");
                 }});
    // What the page can use in this host, whether this build can look for updates, and
    // where the user's home folder is (the page's own folder browser starts there).
    e.push_back({"plugin:app|host_features", [&config](CommandContext& ctx) -> Out {
                     // Without a host the page is told the defaults of HostFeatures, and the call
                     // still succeeds.
                     const HostFeatures f = ctx.host() ? ctx.host()->features() : HostFeatures{};
                     std::optional<std::string> home;
                     // The home folder is optional: with no system state, no folders service or a
                     // failed lookup it stays unset, and the other fields are still answered.
                     if (auto system = ctx.state<SystemServices>("system");
                         system && (*system)->folders) {
                         if (auto h = (*system)->folders->home())
                             home = h->string();
                     }
                     json::Writer w;
                     w.begin_object();
                     w.field_bool("nativeDialogs", f.native_dialogs);
                     w.field_bool("windowControls", f.window_controls);
                     w.field_bool("dragOut", f.drag_out);
                     w.field_bool("zoom", f.zoom);
                     w.field_bool("updates", !config.updater.endpoints.empty());
                     w.field_str("home", home);
                     w.end_object();
                     return w.take();
                 }});
    e.push_back({"plugin:app|supports_multiple_windows", [](CommandContext&) -> Out {
                     return std::string("false");
                 }});

    // Events reach every window; the page keeps its own listener lists.
    e.push_back({"plugin:event|listen", [](CommandContext&) -> Out {
                     return std::string("null");
                 }});
    e.push_back({"plugin:event|unlisten", [](CommandContext&) -> Out {
                     return std::string("null");
                 }});
    e.push_back({"plugin:event|emit", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(auto name, ctx.arg("event", json::read_string));
                     const json::Value* payload = ctx.optional_value("payload");
                     // Without a host the event goes nowhere and the call still answers null. A
                     // missing payload is sent as JSON null, so listeners get valid JSON either
                     // way.
                     if (ctx.host())
                         ctx.host()->emit(name, payload ? payload->dump() : "null");
                     return std::string("null");
                 }});

    // Makes a handler from a Desktop method that takes no arguments and returns no value. The
    // inner lambda copies the method pointer, because the parameter `op` is gone once window_op()
    // returns.
    auto window_op = [](base::Result<void> (Desktop::*op)()) {
        return [op](CommandContext& ctx) -> Out {
            VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
            return done((d->*op)());
        };
    };
    e.push_back({"plugin:window|minimize", window_op(&Desktop::minimize)});
    e.push_back({"plugin:window|toggle_maximize", window_op(&Desktop::toggle_maximize)});
    // Both toggle keys lead to the same Desktop call.
    e.push_back({"plugin:window|internal_toggle_maximize", window_op(&Desktop::toggle_maximize)});
    e.push_back({"plugin:window|close", window_op(&Desktop::close)});
    e.push_back({"plugin:window|start_dragging", window_op(&Desktop::start_dragging)});
    // Not made with window_op(), since the answer carries a value: the bare JSON word true or
    // false.
    e.push_back({"plugin:window|is_maximized", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     VESK_TRY_ASSIGN(bool on, d->is_maximized());
                     return std::string(on ? "true" : "false");
                 }});
    // Serves two keys, so the window's inner size is also what webview_size reports. A window of
    // 1280 by 720 answers with width 1280 and height 720.
    auto size_op = [](CommandContext& ctx) -> Out {
        VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
        VESK_TRY_ASSIGN(WindowSize s, d->inner_size());
        json::Writer w;
        w.begin_object();
        w.field_int("width", s.width);
        w.field_int("height", s.height);
        w.end_object();
        return w.take();
    };
    e.push_back({"plugin:window|inner_size", size_op});
    e.push_back({"plugin:webview|webview_size", size_op});
    e.push_back({"plugin:window|scale_factor", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     VESK_TRY_ASSIGN(double f, d->scale_factor());
                     json::Writer w;
                     w.f64(f);
                     return w.take();
                 }});

    e.push_back({"plugin:dialog|open", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     // Read before the wait begins, so that bad options are refused without a
                     // dialog appearing.
                     VESK_TRY_ASSIGN(auto options, read_open_options(ctx));
                     // A dialog stays open for as long as the user likes.
                     VESK_TRY_ASSIGN(auto paths, ctx.blocking([d, options] {
                         // The lambda holds its own copy of the options; the handler needs them
                         // again after the wait, to choose the answer's form.
                         return d->open_dialog(options);
                     }));
                     json::Writer w;
                     // The answer's form follows the request, not the number of paths: no path
                     // gives null, a single choice gives one string, and a multiple choice gives
                     // an array even when only one file was picked.
                     if (paths.empty()) {
                         w.null();
                     } else if (!options.multiple) {
                         w.string(paths.front());
                     } else {
                         w.strings(paths);
                     }
                     return w.take();
                 }});

    e.push_back({"plugin:drag|start_drag", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     // "item" is required and must be a list of strings, at most kDraggedFiles of
                     // them; a longer list fails here and no drag starts.
                     VESK_TRY_ASSIGN(auto paths, ctx.arg("item", [](const json::Value& v) {
                         return json::read_list(v, kDraggedFiles, json::read_string);
                     }));
                     VESK_TRY_ASSIGN(auto icon, ctx.optional_arg("image", json::read_string));
                     // The page's channel for the drag's end; anything else is no channel.
                     std::optional<std::string> channel;
                     if (const json::Value* v = ctx.optional_value("onEvent"); v && v->is_string())
                         channel = v->get<std::string>();
                     // A missing icon is passed on as an empty string, a missing channel as an
                     // empty optional.
                     return done(d->start_drag(paths, icon.value_or(""), channel));
                 }});

    e.push_back({"plugin:opener|open_url", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     VESK_TRY_ASSIGN(auto url, ctx.arg("url", json::read_string));
                     // The grant covers only the command's key, so the URL itself has to be
                     // checked here, before the desktop sees it.
                     if (!opener_url_allowed(url)) {
                         return base::fail("Not allowed to open url " + url);
                     }
                     return done(d->open_url(url));
                 }});
    // The file manager is asked on a line of its own, and the call answered from there.
    auto reveals = std::make_shared<RevealLine>();
    // The handler holds the line through a shared pointer, so copies of the handler submit to the
    // same line.
    e.push_back({"plugin:opener|reveal_item_in_dir", [reveals](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     VESK_TRY_ASSIGN(
                         auto paths, ctx.optional_arg("paths", [](const json::Value& v) {
                             return json::read_list(v, kRevealedFiles, json::read_string);
                         }));
                     VESK_TRY_ASSIGN(auto path, ctx.optional_arg("path", json::read_string));
                     // The page may send "paths", "path" or both; the single path is added after
                     // the list.
                     std::vector<std::string> all = paths.value_or(std::vector<std::string>{});
                     if (path)
                         all.push_back(*path);
                     // read_list() has bounded "paths" alone. With 16 of them and a "path" as well
                     // there are 17, which only this second check catches.
                     if (all.size() > kRevealedFiles.most)
                         return base::fail(std::string(kRevealedFiles.refusal));
                     // Nothing to show counts as success, and the line is not troubled with an
                     // empty job.
                     if (all.empty())
                         return std::string("null");
                     // Taken before the job is submitted, because the job carries it along and may
                     // run at once.
                     const LaterAnswer later = ctx.answer_later();
                     // The job owns its list of paths but only borrows the Desktop, which
                     // therefore has to outlive jobs still waiting. A false return means the line
                     // did not take the job.
                     if (!reveals->submit([d, all = std::move(all), later] {
                             later.answer(done(d->reveal(all)));
                         }))
                         return base::fail(
                             "The file manager has not answered the last files shown yet: try "
                             "again in a moment");
                     // Not the outcome of reveal(): that one is given by later.answer() when the
                     // job runs.
                     return std::string("null");
                 }});
    e.push_back({"plugin:process|restart", [](CommandContext& ctx) -> Out {
                     VESK_TRY_ASSIGN(Desktop * d, desktop_of(ctx));
                     return done(d->restart());
                 }});

    // No release endpoint is configured: every updater call fails at once.
    for (const char* key : {"plugin:updater|check", "plugin:updater|download",
                            "plugin:updater|download_and_install", "plugin:updater|install"}) {
        e.push_back({key, [&config](CommandContext&) -> Out {
                         // The configuration only chooses the text; the call ends in an error
                         // either way.
                         if (config.updater.endpoints.empty()) {
                             return base::fail("Updater does not have any endpoints set.");
                         }
                         return base::fail("Updates are not available in this program");
                     }});
    }

    // The rest of the granted set answers plainly.
    for (const CommandGrant& g : command_grants()) {
        // The loop runs over all granted keys, also those with a handler above, which are then in
        // the list twice with the handler first. New handlers belong above this loop, so that they
        // keep coming before the refusal. The key is copied because the lambda uses it in its text
        // later.
        std::string key(g.key);
        e.push_back({key, [key](CommandContext&) -> Out {
                         return base::fail(key + " is not available in this program");
                     }});
    }
    return e;
}

}  // namespace

// Each call builds a new table with its own RevealLine, so two tables would not share one queue of
// reveals.
CommandTable framework_command_table() {
    return CommandTable(entries());
}

// An unknown name with the prefix, such as "plugin:x|y", has no grant and is rejected as not
// allowed; it never reaches a dispatcher that could call it not found.
void CallRouter::route(Call call, bool local_page) {
    if (is_framework_command(call.command)) {
        if (check_grant(call.command, call.window, local_page) == nullptr) {
            call.reply.reject(command_not_allowed(call.command));
            return;
        }
        // The call is moved away here, so the function must return before the second dispatch
        // below.
        framework_.dispatch(std::move(call));
        return;
    }
    // Names without the prefix carry no grants, so neither the window nor local_page is looked at
    // here.
    own_.dispatch(std::move(call));
}

}  // namespace vesk::shell
