/*
 * Adds the HTTP endpoints through which a test queues dialog answers and reads back the calls made
 * on the scripted desktop. Both handlers are wrapped by gated() and check authorisation before
 * they touch the desktop. They hold `access` by reference and `scripted` by pointer, so both
 * objects must live as long as the server can call them.
 */
#include "platform/http/scripted_routes.hpp"

#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "platform/http/access_checks.hpp"
#include "platform/http/handler_gate.hpp"

namespace vesk::platform::http {

void add_scripted_routes(httplib::Server& server, const AccessChecks& access, HandlerGate& gate,
                         shell::ScriptedDesktop* scripted) {
    if (!scripted) {
        // Not the page's fallback either: a plain run has no test routes at all.
        server.Get("/__test/.*",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        return;
    }
    server.Post("/__test/dialog", gated(gate, [&access, scripted](const httplib::Request& req,
                                                                  httplib::Response& res) {
                    if (!access.authorised(req)) {
                        res.status = 401;
                        return;
                    }
                    auto parsed = json::parse_text(req.body);
                    std::vector<std::string> paths;
                    // A null body leaves `paths` empty, which queues a cancelled dialog just as []
                    // does. Text that doesn't parse, or any other JSON value, gives 400 and queues
                    // nothing.
                    if (parsed && parsed->is_array()) {
                        // A dialog's answer: as many paths as a pick.
                        constexpr json::ListBound kPicked{1'000, "At most 1,000 paths"};
                        auto list = json::read_list(*parsed, kPicked, json::read_string);
                        if (!list) {
                            res.status = 400;
                            return;
                        }
                        paths = std::move(*list);
                    } else if (!parsed || !parsed->is_null()) {
                        res.status = 400;
                        return;
                    }
                    scripted->push_dialog_answer(std::move(paths));
                    res.set_content("null", "application/json");
                }));
    server.Get("/__test/calls", gated(gate, [&access, scripted](const httplib::Request& req,
                                                                httplib::Response& res) {
                   if (!access.authorised(req)) {
                       res.status = 401;
                       return;
                   }
                   std::string out = "[";
                   for (const auto& c : scripted->calls()) {
                       // Each entry is already JSON text, so entries are joined as they are. Only
                       // the bracket is in `out` before the first one, so it gets no comma: two
                       // calls give [a,b] and none gives [].
                       if (out.size() > 1)
                           out += ',';
                       out += c;
                   }
                   out += ']';
                   res.set_content(out, "application/json");
               }));
}

}  // namespace vesk::platform::http
