#pragma once

// Where the data written to a file ends, as the file system records it. A file whose
// header gives no length for its sound (a streamed WAV, sizes of 0xFFFFFFFF) would
// otherwise be decoded to its end, however far a hole of never-written space (a file
// extended with truncate, a pre-allocated recording that stopped) takes it: a 10 GB
// sparse file would be hours of silence. A streaming writer writes every byte in order,
// so a long hole is where it stopped; a short hole can be a run of zeros that a sparse
// copy left out, and counts as written.

#include <cstdint>

namespace vesk::decode {

// A hole at least this long ends the written data; any hole that runs to the end does.
inline constexpr std::uint64_t kLongHole = 1 << 20;
// The shorter holes looked past before the data counts as ended at the next one.
inline constexpr int kMaxShortHoles = 1024;

// For the open file `fd` of `length` bytes: where the written data from `from` on ends,
// at the start of the first hole that is long or runs to the end of the file. The
// length when the file system reports no holes.
std::uint64_t written_end(int fd, std::uint64_t from, std::uint64_t length);

}  // namespace vesk::decode
