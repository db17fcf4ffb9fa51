#pragma once

// Restarting the program in place: the same executable and arguments, started again by
// exec once the exit steps have run. The browser host hands its port and token to the
// new start through an inherited memory file (never the environment's text or the
// command line, which other users' tools can read), so the open pages reconnect to the
// same address with the token they hold.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vesk::shell {

struct ResumeState {
    std::uint16_t port = 0;
    std::string token;
};

// The state a restart left for this start, once; the memory file is closed and the
// variable that named it removed, so children of this start inherit neither.
std::optional<ResumeState> take_resume_state();

// Replaces the process with a new start of the program (argv as main got it), carrying
// `resume` when given. Returns only on failure.
base::Result<void> restart_program(char** argv, const std::optional<ResumeState>& resume);

}  // namespace vesk::shell
