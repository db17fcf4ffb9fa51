#pragma once

// Stop signals (SIGINT, SIGTERM, SIGHUP) for the whole run of the program. They are
// blocked in the main thread before any thread of ours starts, so every thread we start
// inherits the block, and one thread of ours reads them from a signalfd. Threads that
// libraries start before main do not block them; a handler catches the signal there and
// wakes the same thread through a pipe, so a signal never kills the process at once and
// never stays pending.

#include <functional>

namespace vesk::shell {

// Call first in main, before any thread is started. Idempotent.
void block_stop_signals();

// Starts the thread that calls on_stop (with the signal's number) for each stop signal,
// for the rest of the process's life. Call once, after block_stop_signals. False when
// the signal descriptor cannot be made (the program then still stops on the handler).
bool watch_stop_signals(std::function<void(int)> on_stop);

}  // namespace vesk::shell
