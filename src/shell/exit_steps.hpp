#pragma once

// What runs on the main thread once the event loop has ended, each step bounding its
// own wait: take capture stopped (at most 30 s, a running take landed), held MIDI notes
// released (at most 0.5 s), the DAW clock follower stopped (at most 0.5 s), the
// start-up's render-cache pruning waited for, and last the library closed (at most
// 1.5 s for the operations under way), so that library.db is whole on its own. Nothing
// is reported; without a managed state nothing runs. Afterwards every database call
// waits for good: the process is to end.

#include "shell/state_registry.hpp"

namespace vesk::shell {

void run_exit_steps(const StateRegistry& states);

}  // namespace vesk::shell
