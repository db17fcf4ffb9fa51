#include "commands/render_limits.hpp"

#include "base/clock.hpp"

namespace vesk::commands {

dsp::RenderStop render_stop_for(const shell::AppState& state) {
    return dsp::RenderStop(state.render_stop.get_token(), base::system_clock(),
                           state.render_time_limit);
}

void stop_renders(shell::AppState& state) {
    state.render_stop.request_stop();
}

}  // namespace vesk::commands
