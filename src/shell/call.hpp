#pragma once

// One call from the page, as a host hands it over: the command name, the argument
// object, the label of the calling window, and the reply.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/integer_lists.hpp"
#include "base/json/value.hpp"
#include "shell/reply.hpp"

namespace vesk::shell {

struct Call {
    std::string command;
    std::shared_ptr<const json::Value> args;  // the argument object; null when none came
    // Arguments that are arrays of integers (id lists), kept as numbers and left out
    // of `args`; CommandContext reads them in either place. Null when there are none.
    std::shared_ptr<json::IntegerLists> integer_lists;
    // Set when the call could not be read for want of memory: the dispatcher answers
    // it with this sentence instead of running the command.
    std::optional<std::string> refusal;
    std::string window = "main";
    Reply reply;
};

// A call as the page sends it, the text {"cmd": NAME, "args": {...}}: the name (empty
// when it is missing or no string) and the arguments (an empty object when absent or
// null; none when the text is no JSON object), their integer arrays as numbers. The
// window and the reply are the host's. A call too large for the memory left keeps
// only its name (when it comes before the arguments, as the page sends it) and the
// out-of-memory refusal. Never throws.
Call read_call_message(std::string_view text) noexcept;

}  // namespace vesk::shell
