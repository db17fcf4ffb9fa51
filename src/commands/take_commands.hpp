#pragma once

// The commands on landed takes: "list_takes", "save_take", "trash_takes" and
// "clear_unsaved_takes". Each resolves the saved-sounds folder at the moment of the
// call and does its file and row work on the blocking pool.

#include <vector>

#include "base/result.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {

void register_take_commands(std::vector<shell::CommandEntry>& entries);

// Every unsaved take to the Trash, on the blocking pool; the number removed. Also the
// first step of "quit_app" with trashTakes.
base::Result<std::int64_t> clear_unsaved_takes_blocking(shell::CommandContext& ctx);

}  // namespace vesk::commands
