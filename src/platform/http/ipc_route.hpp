#pragma once

// POST /ipc: one call of the page, {"cmd": NAME, "args": {...}} with the token, handed
// to the router and answered, once the command has replied, with {"ok": true, "value":
// ...} or {"ok": false, "error": SENTENCE} (401 without the token, 415 for a compressed
// body or one of a type other than JSON, 400 without a name). A call whose body the
// calls' memory cannot hold is refused as a call, with the sentence, before its body
// is read.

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

// 415 with the sentence for a call whose body is of a type the program does not read
// (a form, for one).
void refuse_typed_call(httplib::Response& res);
// The sentence for a call that finds too little left of the calls' memory for its body.
void refuse_busy_call(httplib::Response& res);

// Whether a body of this request's type is read: JSON, or a text with no type or sent
// as plain text (as a browser's fetch sends a string). A form is not: the HTTP library
// would read it as one.
bool body_type_read(const httplib::Request& req);

// Waits on the connection's thread for the reply, or for the gate to close; a call no
// router takes is answered as its dropped reply answers. The router is used inside a
// pass of the gate.
void answer_ipc(const AccessChecks& access, HandlerGate& gate,
                const std::function<void(shell::Call)>& route, const httplib::Request& req,
                httplib::Response& res);

}  // namespace vesk::platform::http
