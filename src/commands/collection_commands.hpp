#pragma once

// The user's collections: named, coloured sets of samples in the sidebar. Listing,
// creating, renaming, recolouring and deleting them, filling and emptying them, which
// collections hold a sample, and the ids of dropped files. Every command is one
// database call on the command's own task.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "list_collections", "create_collection", "update_collection",
// "delete_collection", "add_to_collection", "remove_from_collection",
// "sample_collections" and "ids_for_paths".
void register_collection_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
