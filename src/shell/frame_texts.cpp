/*
 * Joins fixed wording with names and task numbers into new strings, so the views passed in need to
 * last only for the call.
 */
#include "shell/frame_texts.hpp"

#include "base/json/messages.hpp"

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
    return "task " + std::to_string(task) + " panicked with message " + json::debug_quoted(message);
}

// For a panic that left no message: task 7 gives "task 7 panicked", with no empty quotes behind
// it.
std::string task_panicked(std::uint64_t task) {
    return "task " + std::to_string(task) + " panicked";
}

std::string task_cancelled(std::uint64_t task) {
    return "task " + std::to_string(task) + " was cancelled";
}

}  // namespace vesk::shell
