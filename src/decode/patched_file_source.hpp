#pragma once

// The seekable byte source the decoder reads a file through: an open file of our own
// with header patches overlaid on every read. It never writes the file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "decode/header_repair.hpp"

namespace vesk::decode {

// An owned, read-only file descriptor of a regular file.
class FileHandle {
  public:
    // Opens `path` for reading and checks that it is a regular file. Errors: the
    // system's text ("No such file or directory", "Is a directory"), or "unsupported
    // file: not a regular file" for devices, pipes and sockets.
    static base::Result<FileHandle> open(const std::filesystem::path& path);

    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    // A second handle on the same open file (its own descriptor).
    base::Result<FileHandle> duplicate() const;
    // The file's current length.
    base::Result<std::uint64_t> length() const;
    // Reads exactly out.size() bytes at `offset`; false on error or end of file.
    bool read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

  private:
    int fd_ = -1;
};

class PatchedFileSource {
  public:
    // `length` is where the file ends for the reader: nothing past it is read, even when
    // the file goes on (the zeros or unwritten space after a file's chunks).
    PatchedFileSource(FileHandle file, std::uint64_t length, std::vector<HeaderPatch> patches);

    // Reads up to out.size() bytes at the current position, overlays the patches and
    // advances; 0 at the end (of `length` or of the file), -1 on a read error. What lies
    // in a hole (the silence a sparse copy left unwritten) is given as zeros without
    // reading it, as the file system reports where holes are.
    std::int64_t read(std::span<std::uint8_t> out);
    // whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or -1.
    std::int64_t seek(std::int64_t offset, int whence);

    std::uint64_t position() const { return position_; }
    std::uint64_t length() const { return length_; }
    const std::vector<HeaderPatch>& patches() const { return patches_; }

  private:
    // Learns whether `at` lies in a hole or in written data, and where that ends.
    void learn_extent(std::uint64_t at);

    std::vector<HeaderPatch> patches_;
    FileHandle file_;
    std::uint64_t position_ = 0;
    std::uint64_t length_ = 0;
    // The extent of the file last learnt: [extent_from_, extent_to_), a hole or written.
    std::uint64_t extent_from_ = 0;
    std::uint64_t extent_to_ = 0;
    bool extent_is_hole_ = false;
};

}  // namespace vesk::decode
