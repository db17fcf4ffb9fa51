#pragma once

// The routes of the test hooks, on the scripted desktop (with the token):
//   POST /__test/dialog   a JSON array of paths, or null: the next dialog's answer.
//   GET /__test/calls     the recorded desktop calls, a JSON array.
// A plain run has none of them: every /__test/ path answers 404 there, never the page.

#include "platform/http/access_checks.hpp"
#include "platform/http/httplib_names.hpp"
#include "shell/scripted_desktop.hpp"

namespace vesk::platform::http {

class HandlerGate;

// `scripted`: the hooks' desktop, or nullptr without the hooks; used inside a pass of
// the gate. Added before the page's catch-all route.
void add_scripted_routes(httplib::Server& server, const AccessChecks& access, HandlerGate& gate,
                         shell::ScriptedDesktop* scripted);

}  // namespace vesk::platform::http
