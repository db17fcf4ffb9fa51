#pragma once

// Processed samples as new WAV files that stay: "save_variation" renders into the
// Variations folder of the saved sounds and brings the file into the library;
// "export_sample" renders where the user picks in a save dialog, outside the library.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_variation_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
