#pragma once

// "record_settings", "set_record_settings" and "set_record_shortcut": the take format,
// what happens to unsaved takes and the record shortcut from anywhere, each answered as
// the full, freshly read record settings.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_record_settings_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
