/*
 * Answers one call sent over HTTP. The token is checked first, then the body is parsed into a
 * call, the call goes to the router with a reply attached, and the connection's thread blocks
 * until that reply is in. Refusals and results share one JSON envelope, so the page reads a
 * failure the same way wherever it arose.
 */
#include "platform/http/ipc_route.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <httplib.h>

#include "base/json/writer.hpp"
#include "platform/http/access_checks.hpp"
#include "platform/http/connection_server.hpp"
#include "platform/http/handler_gate.hpp"
#include "shell/frame_texts.hpp"
#include "shell/reply.hpp"

namespace vesk::platform::http {
namespace {

// A successful payload is already JSON and goes in as it stands, while an error is plain text and
// is written as a JSON string. An empty successful payload becomes null, since a key with nothing
// after it would not parse.
std::string answer_json(bool ok, const std::string& payload) {
    json::Writer w;
    w.begin_object();
    w.field_bool("ok", ok);
    if (ok) {
        w.key("value");
        w.raw(payload.empty() ? std::string_view("null") : std::string_view(payload));
    } else {
        w.field_str("error", std::string_view(payload));
    }
    w.end_object();
    return w.take();
}

}  // namespace

void refuse_call(httplib::Response& res) {
    res.status = 401;
    res.set_content(answer_json(false, "A token is required"), "application/json");
}

void refuse_coded_call(httplib::Response& res) {
    res.status = 415;
    res.set_header("Accept-Encoding", "identity");
    res.set_content(answer_json(false, "A call must be sent uncompressed"), "application/json");
}

void refuse_typed_call(httplib::Response& res) {
    res.status = 415;
    res.set_header("Accept", "application/json");
    res.set_content(answer_json(false, "Send the call as application/json"), "application/json");
}

// Sets no status, unlike the other refusals: the page learns of it from "ok" being false.
void refuse_busy_call(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer_json(false, std::string(shell::kCallsBusy)), "application/json");
}

bool body_type_read(const httplib::Request& req) {
    if (!req.has_header("Content-Type"))
        return true;
    std::string type = req.get_header_value("Content-Type");
    // Without a ';' find() gives npos and the whole value stays. "Application/JSON ;
    // charset=utf-8" is cut to "Application/JSON ", loses its trailing space, and is then lowered
    // to "application/json".
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    for (char& c : type)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return type.empty() || type == "application/json" || type == "text/plain";
}

void answer_ipc(const AccessChecks& access, HandlerGate& gate,
                const std::function<void(shell::Call)>& route, const httplib::Request& req,
                httplib::Response& res) {
    if (!access.authorised(req)) {
        refuse_call(res);
        return;
    }
    // The share taken for the body before it was read pays for its values; a request
    // that comes with none (a test's) reserves for itself.
    shell::Call call;
    // The share is moved into the call here, so this has to come before release_request_memory()
    // below.
    if (shell::CallMemory* memory = ConnectionServer::request_memory())
        call = shell::read_call_message(req.body, std::move(memory->values));
    else
        call = shell::read_call_message(req.body);
    // The text is read: its bytes go back now, not once the answer is out.
    std::string().swap(const_cast<std::string&>(req.body));
    ConnectionServer::release_request_memory();
    if (call.command.empty()) {
        res.status = 400;
        res.set_content(answer_json(false, "The call needs a command name"), "application/json");
        return;
    }
    HandlerGate::Answer answer(gate);
    call.reply = shell::Reply(answer.responder(), call.command);
    // The pass lives only as long as this if statement, so it is not held during the wait below.
    // With no pass or no router the call stays here, its reply unused.
    if (auto pass = gate.enter(); pass && route) {
        route(std::move(call));
    }
    call = shell::Call{};  // drops the reply if no router took it
    const auto [ok, payload] = answer.wait();
    res.set_header("Cache-Control", "no-store");
    // A command that failed sets no error status either; "ok" tells the two apart.
    res.set_content(answer_json(ok, payload), "application/json");
}

}  // namespace vesk::platform::http
