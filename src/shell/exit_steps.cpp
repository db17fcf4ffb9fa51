#include "shell/exit_steps.hpp"

#include <chrono>

#include "db/library_close.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "shell/app_state.hpp"

namespace vesk::shell {

void run_exit_steps(const StateRegistry& states) {
    const std::shared_ptr<AppState> state = states.find<AppState>();
    if (!state)
        return;
    using namespace std::chrono_literals;
    capture::stop_capture(*state->capture, 30s);
    midi_out::release_midi_out(state->engine.midi_out, 500ms);
    midi_clock::stop_clock_follower(state->clock_follower, 500ms);
    if (state->render_pruning)
        state->render_pruning->stop();
    // Last: the threads that still run wait for the database from here on.
    db::close_library_db(state->db, 1500ms);
}

}  // namespace vesk::shell
