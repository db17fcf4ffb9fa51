#pragma once
// audio/output_stats.hpp: what the output callback counts, for benchmarks and tests.

#include <cstdint>

namespace vesk::audio {

// Blocks the output callback left silent because the engine held the mixer while
// something was sounding, over the process's life (every stream together).
std::uint64_t silent_blocks_while_sounding() noexcept;

// The callback's side; real-time safe.
void note_silent_block() noexcept;

}  // namespace vesk::audio
