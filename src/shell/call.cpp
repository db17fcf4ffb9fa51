#include "shell/call.hpp"

#include <nlohmann/json.hpp>

namespace vesk::shell {

Call read_call_message(std::string_view text) {
    Call call;
    auto parsed = json::parse_text(text);
    if (!parsed || !parsed->is_object())
        return call;
    auto cmd = parsed->find("cmd");
    if (cmd != parsed->end() && cmd->is_string())
        call.command = cmd->get_ref<const std::string&>();
    auto a = parsed->find("args");
    call.args = std::make_shared<json::Value>(
        a == parsed->end() || a->is_null() ? json::Value::object() : std::move(*a));
    return call;
}

}  // namespace vesk::shell
