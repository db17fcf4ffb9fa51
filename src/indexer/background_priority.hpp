#pragma once

// The analysis workers run below the threads that answer the page: while a library
// indexes, every command then finds a processor at once, and other programs on the
// machine keep theirs; on an otherwise idle machine the workers still get every
// processor they can use, so indexing alone keeps its rate. Threads the workers
// start (a decoder's, say) inherit the setting.

namespace vesk::indexer {

// How much nicer than the process the workers run.
inline constexpr int kBackgroundNiceness = 10;

// Moves the calling thread to the batch policy (a processor-bound thread, which the
// scheduler lets wait a little longer before it runs) and kBackgroundNiceness above
// the process's niceness, at most 19. Changes nothing of the other threads; a refusal
// leaves the thread as it was (nothing the work needs depends on it).
void enter_background_priority();

}  // namespace vesk::indexer
