#pragma once

// The commands that steer take recording: "record_sources" lists what can be recorded,
// "arm_take" starts (or re-targets) the take controller, "set_take_options",
// "record_take_now" and "stop_take" reach the running one through the capture slot.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_capture_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
