#pragma once

// Every thread of the program starts here. Threads keep the name they are given
// (current_thread_name(), for diagnostics); the OS copy is cut to the 15 bytes Linux
// allows, at a UTF-8 character boundary ("vesk-analyze-now" shows as
// "vesk-analyze-no" in top). A naming failure never fails the spawn.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace vesk::base {

namespace detail {
// Names the calling thread: the full name for current_thread_name(), the cut one for
// the OS.
void enter_named_thread(std::string name);
}  // namespace detail

// `name` cut to at most 15 bytes without splitting a UTF-8 character.
std::string os_thread_name(std::string_view name);

// The name given to spawn_named for this thread, else the OS name.
std::string current_thread_name();

// Starts `fn` on a new thread named `name`. A failed start gives the error
// "spawn {name}: {system text}".
template <class F>
Result<std::thread> spawn_named(std::string name, F fn) {
    std::string error_name = name;
    try {
        return std::thread([thread_name = std::move(name), body = std::move(fn)]() mutable {
            detail::enter_named_thread(std::move(thread_name));
            std::invoke(body);
        });
    } catch (const std::system_error& e) {
        return fail("spawn " + error_name + ": " + e.what());
    }
}

// Runs `fn` on a new named thread with a stack of `stack_bytes` and waits for it to
// end (for work that needs a larger stack than the caller's). Errors as spawn_named.
Result<> run_on_thread(std::string name, std::size_t stack_bytes, std::function<void()> fn);

}  // namespace vesk::base
