#pragma once

// POST /ipc: one call of the page, {"cmd": NAME, "args": {...}} with the token, handed
// to the router and answered, once the command has replied, with {"ok": true, "value":
// ...} or {"ok": false, "error": SENTENCE} (401 without the token, 400 without a name).

#include <functional>

#include "platform/http/access_checks.hpp"
#include "shell/call.hpp"

namespace vesk::platform::http {

// Waits on the connection's thread for the reply; a call no router takes is answered
// as its dropped reply answers.
void answer_ipc(const AccessChecks& access, const std::function<void(shell::Call)>& route,
                const httplib::Request& req, httplib::Response& res);

}  // namespace vesk::platform::http
