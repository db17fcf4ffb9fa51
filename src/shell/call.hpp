#pragma once

// One call from the page, as a host hands it over: the command name, the argument
// object, the label of the calling window, and the reply.

#include <memory>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "shell/reply.hpp"

namespace vesk::shell {

struct Call {
    std::string command;
    std::shared_ptr<const json::Value> args;  // the argument object; null when none came
    std::string window = "main";
    Reply reply;
};

// A call as the page sends it, the text {"cmd": NAME, "args": {...}}: the name (empty
// when it is missing or no string) and the arguments (an empty object when absent or
// null; none when the text is no JSON object). The window and the reply are the host's.
Call read_call_message(std::string_view text);

}  // namespace vesk::shell
