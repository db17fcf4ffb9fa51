#pragma once

// SQLite's settings for the whole process, which it takes only before it starts:
// they are made once, before the first connection opens.
//
// Memory statistics are off. Kept (as the system's library has them by default),
// every allocation and every free of every connection takes one process-wide lock
// to count bytes; the library is built without per-connection look-aside memory, so
// a query makes thousands of them, and readers on several processors spend most of
// their time waking each other on that lock instead of running queries.

#include "base/result.hpp"

namespace vesk::db {

// Applies the settings on the first call; every later call answers as the first.
// Fails when SQLite was already started by someone else in the process (the
// settings then stay as they were; connections still open and work).
base::Result<void> apply_process_settings();

}  // namespace vesk::db
