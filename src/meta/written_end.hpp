#pragma once

// Where a file's written data is, as the file system records it. What was never written
// (a file extended with truncate, a pre-allocated recording that stopped) is not sound:
// a long hole that runs to the end of the file is where the writer stopped, so the
// file's data ends where that hole starts. A hole with written data after it is a run of
// zeros that a sparse copy left out, and is read as the silence it was. The chunk walk
// asks where the written data ends only where a header leaves the sound's size open or
// gives one that runs past the file: a size that fits is believed, holes and all.

#include <cstdint>

namespace vesk::meta {

// A hole at the end of a file at least this long ends its written data; a shorter one
// is read (it costs little, and a sparse copy may have made it of written zeros).
inline constexpr std::uint64_t kLongHole = 1 << 20;

// For the open file `fd` of `length` bytes: the start of the hole that runs to its end
// when that hole is long, else the length (also when the file system reports no holes).
std::uint64_t written_end(int fd, std::uint64_t length);

// The first written byte at or after `from`: `from` itself when it is written or the file
// system reports no holes, the length when only a hole follows.
std::uint64_t next_written(int fd, std::uint64_t from, std::uint64_t length);

// The first byte at or after `from` that lies in a hole: the length when none does or the
// file system reports no holes.
std::uint64_t next_hole(int fd, std::uint64_t from, std::uint64_t length);

}  // namespace vesk::meta
