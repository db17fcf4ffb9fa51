#pragma once

// The command frame's own rejection texts. The page shows them as they are, and
// scripts match them, so their wording is fixed.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::shell {

// "Command {name} not found"
std::string command_not_found(std::string_view name);
// "Command {name} not allowed by ACL"
std::string command_not_allowed(std::string_view name);
// "state not managed for field `{param}` on command `{command}`. You must call
// `.manage()` before using this command"
std::string state_not_managed(std::string_view param, std::string_view command);
// "task {id} panicked with message {message in double quotes}"
std::string task_panicked(std::uint64_t task, std::string_view message);
// "task {id} panicked"
std::string task_panicked(std::uint64_t task);
// "task {id} was cancelled"
std::string task_cancelled(std::uint64_t task);
// The answer of a call that ran out of memory, wherever it did (reading the call, its
// body or its answer).
inline constexpr std::string_view kOutOfMemory =
    "There isn't enough memory left to do this: close some programs and try again";
// The answers of a call that holds more than one call may take in, and of one that
// finds too little left of what the calls running at once may hold.
inline constexpr std::string_view kCallTooLarge =
    "This asks for too much at once: try it with fewer items";
inline constexpr std::string_view kCallsBusy =
    "Too many large requests are running at once: try again in a moment";

}  // namespace vesk::shell
