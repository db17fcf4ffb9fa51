#pragma once

// How much this process has read, for tests that a reader skips what it need not read.

#include <cstdint>

namespace vesk::test {

// Bytes this process has read through read-like calls so far, from the page cache or
// not (a test fails when the count cannot be read).
std::uint64_t bytes_read_so_far();

}  // namespace vesk::test
