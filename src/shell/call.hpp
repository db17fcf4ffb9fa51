#pragma once

// One call from the page, as a host hands it over: the command name, the argument
// object, the label of the calling window, and the reply.

#include <memory>
#include <string>

#include "base/json/value.hpp"
#include "shell/reply.hpp"

namespace vesk::shell {

struct Call {
    std::string command;
    std::shared_ptr<const json::Value> args;  // the argument object; null when none came
    std::string window = "main";
    Reply reply;
};

}  // namespace vesk::shell
