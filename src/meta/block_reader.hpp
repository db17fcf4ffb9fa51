#pragma once

// Reads small pieces of a file (chunk heads) through one buffer of a block at a time, so
// that a walk over many small chunks costs a read per block, not a read per chunk.

#include <cstdint>
#include <span>
#include <vector>

#include "meta/chunk_walk.hpp"

namespace vesk::meta {

class BlockReader {
  public:
    static constexpr std::size_t kBlockSize = 65536;

    // Reads a file of `length` bytes through `read_at`, which must outlive the reader.
    BlockReader(std::uint64_t length, const ReadAt& read_at, std::size_t block = kBlockSize);

    // As ReadAt: exactly out.size() bytes at `offset`, false on a failure or past the end.
    bool read(std::uint64_t offset, std::span<std::uint8_t> out);

  private:
    const ReadAt& read_at_;
    std::uint64_t length_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;  // file position of buffer_[0]
    std::size_t filled_ = 0;   // bytes of buffer_ that hold the file
};

}  // namespace vesk::meta
