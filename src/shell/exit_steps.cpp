#include "shell/exit_steps.hpp"

#include <algorithm>
#include <chrono>

#include "db/library_close.hpp"
#include "db/library_db.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "shell/app_state.hpp"

namespace vesk::shell {

void run_exit_steps(const StateRegistry& states) {
    const std::shared_ptr<AppState> state = states.find<AppState>();
    if (!state)
        return;
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    state->db->cut_operations();
    capture::stop_capture(*state->capture, 30s);
    const Clock::time_point deadline = Clock::now() + 1400ms;
    // What is left of the shared time, at most `most` and at least `least`.
    const auto left = [&](std::chrono::milliseconds most, std::chrono::milliseconds least = 0ms) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return std::clamp(rest, least, std::max(least, most));
    };
    midi_out::release_midi_out(state->engine.midi_out, left(500ms));
    midi_clock::stop_clock_follower(state->clock_follower, left(500ms));
    if (state->render_pruning)
        (void)state->render_pruning->stop(left(200ms));
    // Last: the threads that still run wait for the database from here on.
    db::close_library_db(state->db, left(1400ms, 100ms));
}

}  // namespace vesk::shell
