#pragma once

// What runs on the main thread once the event loop has ended, each step bounding its
// own wait: take capture stopped (at most 30 s, a running take landed), held MIDI notes
// released (at most 0.5 s), the DAW clock follower stopped (at most 0.5 s), then the
// start-up's render-cache pruning waited for. Nothing is reported; without a managed
// state nothing runs.

#include "shell/state_registry.hpp"

namespace vesk::shell {

void run_exit_steps(const StateRegistry& states);

}  // namespace vesk::shell
