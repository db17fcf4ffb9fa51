#pragma once

// What a render, a saved variation or an export waits for and what ends it before it
// is done: it waits for its turn on a processor, and then ends when the program closes
// or when it runs past the state's time limit, counted from the start of its turn.

#include "base/result.hpp"
#include "dsp/render_stop.hpp"
#include "render/render_turns.hpp"
#include "shell/app_state.hpp"

namespace vesk::commands {

struct RenderTurn {
    render::RenderTurns::Turn turn;
    dsp::RenderStop stop;
};

// Waits for a turn, then a stop for the render starting now. Fails with the closing
// sentence when the program closes first. Call it in the render's blocking body.
base::Result<RenderTurn> wait_render_turn(shell::AppState& state);

// Asks every render under way or waiting to end: the program is closing.
void stop_renders(shell::AppState& state);

}  // namespace vesk::commands
