#pragma once

// "record_settings" and "set_record_settings": the take format and what happens to
// unsaved takes, answered as the full, freshly read record settings.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_record_settings_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
