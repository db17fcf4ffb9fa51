#include "commands/render_limits.hpp"

#include <utility>

namespace vesk::commands {

base::Result<RenderTurn> wait_render_turn(shell::AppState& state) {
    const std::stop_token closing = state.render_stop.get_token();
    auto turn = state.render_turns.wait(closing);
    if (!turn)
        return base::fail(dsp::RenderStop(closing, *state.render_clock, {}).reason());
    return RenderTurn{std::move(*turn),
                      dsp::RenderStop(closing, *state.render_clock, state.render_time_limit)};
}

void stop_renders(shell::AppState& state) {
    state.render_stop.request_stop();
}

}  // namespace vesk::commands
