/*
 * Opens regular files as owned descriptors and serves them as a stream of fixed length with header
 * patches laid over the bytes. A read is clipped to the length and then to the current extent,
 * which is either a hole, answered with zeros, or a span fetched with pread. The extent is kept
 * between reads and looked up again once the position leaves it, so a seek only has to set the
 * position.
 */
#include "decode/patched_file_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "meta/written_end.hpp"

namespace vesk::decode {

base::Result<FileHandle> FileHandle::open(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return base::fail(std::strerror(errno));
    // From here the handle owns the descriptor, so the error returns below close it.
    FileHandle handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return base::fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return base::fail("unsupported file: not a regular file");
    return handle;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

base::Result<FileHandle> FileHandle::duplicate() const {
    // The duplicate has its own descriptor, so either handle can be closed first, but both share
    // one file offset.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return base::fail(std::strerror(errno));
    return FileHandle(fd);
}

base::Result<std::uint64_t> FileHandle::length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return base::fail(std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

bool FileHandle::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return base::read_exact_at(fd_, offset, out);
}

PatchedFileSource::PatchedFileSource(FileHandle file, std::uint64_t length,
                                     std::vector<HeaderPatch> patches)
    : patches_(std::move(patches)), file_(std::move(file)), length_(length) {}

void PatchedFileSource::learn_extent(std::uint64_t at) {
    // Holes only within the file as it is now: past its end a read ends the stream.
    struct stat st {};
    const std::uint64_t size =
        ::fstat(file_.fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : length_;
    const std::uint64_t limit = std::min(length_, size);
    extent_from_ = at;
    extent_is_hole_ = false;
    // This default stays when `at` is past the end of a file that has shrunk: pread is then tried
    // there and returns 0, not made-up zeros up to `length_`.
    extent_to_ = length_;
    if (at >= limit)
        return;
    const std::uint64_t written = meta::next_written(file_.fd(), at, limit);
    if (written > at) {
        extent_is_hole_ = true;
        extent_to_ = written;
        return;
    }
    // At least one byte long, since an empty extent would clip the read to nothing and look like
    // the end of the stream.
    extent_to_ = std::max(at + 1, meta::next_hole(file_.fd(), at, limit));
}

std::int64_t PatchedFileSource::read(std::span<std::uint8_t> out) {
    if (position_ >= length_)
        return 0;
    if (out.size() > length_ - position_)
        out = out.first(static_cast<std::size_t>(length_ - position_));
    if (position_ < extent_from_ || position_ >= extent_to_)
        learn_extent(position_);
    // A read may return less than asked. With data up to 4096 and a hole after it, 1000 bytes
    // asked at 4000 give 96, and the next read starts in the hole.
    if (out.size() > extent_to_ - position_)
        out = out.first(static_cast<std::size_t>(extent_to_ - position_));
    if (extent_is_hole_) {
        std::memset(out.data(), 0, out.size());
        // Patches can fall inside a hole, as the sizes given to a run of zeros do.
        apply_header_patches(patches_, position_, out);
        position_ += out.size();
        return static_cast<std::int64_t>(out.size());
    }
    ssize_t n = 0;
    do {
        n = ::pread(file_.fd(), out.data(), out.size(), static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    const auto got = static_cast<std::size_t>(n);
    // Only the bytes received are patched. A patch split by a short read is finished by the next
    // one, as patches are matched by file position.
    apply_header_patches(patches_, position_, out.first(got));
    position_ += got;
    return static_cast<std::int64_t>(got);
}

std::int64_t PatchedFileSource::seek(std::int64_t offset, int whence) {
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(position_);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(length_);
    else if (whence != SEEK_SET)
        return -1;
    // The sum is checked before it is formed, as signed overflow is undefined. A target past the
    // end is accepted, and reads there return 0.
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)
        || base + offset < 0)
        return -1;
    position_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<std::int64_t>(position_);
}

}  // namespace vesk::decode
