#pragma once

// What ends a render, a saved variation or an export before it is done: the program
// closing, or its running past the state's time limit.

#include "dsp/render_stop.hpp"
#include "shell/app_state.hpp"

namespace vesk::commands {

// A stop for one render starting now.
dsp::RenderStop render_stop_for(const shell::AppState& state);

// Asks every render under way to end: the program is closing.
void stop_renders(shell::AppState& state);

}  // namespace vesk::commands
