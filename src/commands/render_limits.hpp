#pragma once

// What a render, a saved variation or an export waits for and what ends it before it
// is done: it waits for its turn on a processor, and then ends when the program closes
// or when it runs past the state's time limit, counted from the start of its turn.
// A waiting render holds no thread; past a bounded line of them a render is refused.

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "dsp/render_stop.hpp"
#include "render/render_turns.hpp"
#include "shell/app_state.hpp"
#include "shell/later_answer.hpp"

namespace vesk::commands {

inline constexpr std::string_view kTooManyRenders =
    "Too many renders are waiting their turn. Try again once some have finished.";

struct RenderTurn {
    render::RenderTurns::Turn turn;
    dsp::RenderStop stop;
};

// A place in the line of waiting renders. Fails with kTooManyRenders when the line is
// full, with the closing sentence when the program is closing.
base::Result<render::RenderTurns::Place> take_render_place(shell::AppState& state);

// What a render does in its turn, on the blocking pool; it answers the call itself.
using RenderWork = std::function<void(RenderTurn)>;

// Runs `work` on the blocking pool once its turn comes, with a stop whose time limit
// starts then. A render still waiting when the program closes is answered with the
// closing sentence.
void render_in_turn(shell::AppState& state, render::RenderTurns::Place place,
                    const shell::LaterAnswer& later, RenderWork work);

// Asks every render under way or waiting to end: the program is closing.
void stop_renders(shell::AppState& state);

}  // namespace vesk::commands
