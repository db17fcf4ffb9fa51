#pragma once

// What runs on the main thread once the event loop has ended, each step bounding its
// own wait. The library's operations under way are cut first (a long call must not
// hold the exit, nor the take that lands), then take capture is stopped (at most 30 s,
// a running take landed); from there on the steps share 1.4 s: held MIDI notes
// released (at most 0.5 s), the DAW clock follower stopped (at most 0.5 s), the
// start-up's render-cache pruning waited for a moment, and last the library closed
// with the time left, so that library.db is whole on its own. Nothing is reported;
// without a managed state nothing runs. Afterwards every database call waits for
// good: the process is to end.

#include "shell/state_registry.hpp"

namespace vesk::shell {

void run_exit_steps(const StateRegistry& states);

}  // namespace vesk::shell
