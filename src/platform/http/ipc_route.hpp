#pragma once

// POST /ipc: one call of the page, {"cmd": NAME, "args": {...}} with the token, handed
// to the router and answered, once the command has replied, with {"ok": true, "value":
// ...} or {"ok": false, "error": SENTENCE} (401 without the token, 415 for a compressed
// body, 400 without a name).

#include <functional>

#include "platform/http/access_checks.hpp"
#include "shell/call.hpp"

namespace vesk::platform::http {

class HandlerGate;

// 401 with the sentence for a call without the token.
void refuse_call(httplib::Response& res);
// 415 with the sentence for a call whose body comes compressed, naming the one coding
// taken.
void refuse_coded_call(httplib::Response& res);

// Waits on the connection's thread for the reply, or for the gate to close; a call no
// router takes is answered as its dropped reply answers. The router is used inside a
// pass of the gate.
void answer_ipc(const AccessChecks& access, HandlerGate& gate,
                const std::function<void(shell::Call)>& route, const httplib::Request& req,
                httplib::Response& res);

}  // namespace vesk::platform::http
