#pragma once

// A generated library of realistic rows for the benchmarks: samples in 40 sources with
// names, folders, tempos, keys and categories drawn from a fixed seed, a waveform and
// a feature blob of the stored sizes, and their full-text rows.

#include "db/library_db.hpp"

namespace vesk::bench {

// Writes `rows` samples (ids 1..rows) and sources 1..40 ("/lib/pack1".."/lib/pack40")
// into an empty library in one transaction, then checkpoints and analyses it. Exits
// the process with a message if a write fails.
void generate(db::Db& db, int rows);

}  // namespace vesk::bench
