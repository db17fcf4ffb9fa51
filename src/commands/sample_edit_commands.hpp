#pragma once

// What the user changes about samples by hand, and facts read from their files:
// favourites, the user's own tags, tempo and key set, cleared or handed back to
// analysis, file renames on disk and in the library, and file dates.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "set_favorite", "set_user_tags", "set_sample_values", "rename_samples" and
// "file_dates".
void register_sample_edit_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
