#pragma once

// Rendered copies of processed samples: "render_sample" makes (or finds in the render
// cache) the file of a processed sample for dragging out; "renders_usage" measures the
// saved Renders folder and the render cache; "clear_renders" moves old saved renders
// to the Trash and empties the cache.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_render_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
