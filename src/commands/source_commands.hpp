#pragma once

// The library's folders (sources): listing them, adding, removing and rescanning
// them, leaving sub-folders and folder names out, and the folder tree with sample
// counts. Changes go through the indexer, which queues the scans; the commands answer
// before any scan runs.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "list_sources", "add_sources", "remove_source", "rescan_source",
// "set_dir_excluded", "list_dirs", "excluded_names" and "set_excluded_names".
void register_source_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
