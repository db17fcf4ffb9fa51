#include "shell/frame_texts.hpp"

#include <cstdio>

namespace vesk::shell {

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string command_not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::string state_not_managed(std::string_view param, std::string_view command) {
    return "state not managed for field `" + std::string(param) + "` on command `"
           + std::string(command) + "`. You must call `.manage()` before using this command";
}

std::string task_panicked(std::uint64_t task, std::string_view message) {
    return "task " + std::to_string(task) + " panicked with message " + quoted_message(message);
}

std::string task_panicked(std::uint64_t task) {
    return "task " + std::to_string(task) + " panicked";
}

std::string task_cancelled(std::uint64_t task) {
    return "task " + std::to_string(task) + " was cancelled";
}

std::string quoted_message(std::string_view message) {
    std::string out = "\"";
    for (char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", byte);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace vesk::shell
