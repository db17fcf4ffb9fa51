#pragma once

// The program's own command table: every command group adds its entries here.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// The entries of every command group, as the dispatcher is given them.
shell::CommandTable command_table();

}  // namespace vesk::commands
