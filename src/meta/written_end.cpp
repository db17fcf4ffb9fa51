#include "meta/written_end.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace vesk::meta {
namespace {

enum class Seek { data, none, failed };

// SEEK_DATA from `at`: where the next written byte is.
Seek seek_data(int fd, std::uint64_t at, std::uint64_t& found) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? Seek::none : Seek::failed;
    found = static_cast<std::uint64_t>(data);
    return Seek::data;
}

// The end of the written extent that holds `at`.
std::uint64_t extent_end(int fd, std::uint64_t at, std::uint64_t length) {
    const off_t hole = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
    return hole < 0 ? length : std::min(length, static_cast<std::uint64_t>(hole));
}

}  // namespace

std::uint64_t written_end(int fd, std::uint64_t length) {
    // The end of the last written extent, by bisection on "something is written at or
    // after p": a few dozen seeks whatever the number of holes before it.
    std::uint64_t data = 0;
    switch (seek_data(fd, 0, data)) {
        case Seek::failed:
            return length;
        case Seek::none:
            return length < kLongHole ? length : 0;
        case Seek::data:
            break;
    }
    std::uint64_t lo = extent_end(fd, data, length);  // a written extent ends here
    std::uint64_t hi = length;                        // nothing is written at or after hi
    for (;;) {
        std::uint64_t next = 0;
        const Seek after_lo = seek_data(fd, lo, next);
        if (after_lo == Seek::failed)
            return length;
        if (after_lo == Seek::none || next >= hi)
            break;  // lo ends the last extent
        const std::uint64_t probe = std::max(lo + (hi - lo) / 2, next);
        const Seek at_probe = seek_data(fd, probe, next);
        if (at_probe == Seek::failed)
            return length;
        if (at_probe == Seek::none)
            hi = probe;  // above `next` found before, so the range shrinks
        else
            lo = extent_end(fd, next, length);
    }
    lo = std::min(lo, length);
    return length - lo >= kLongHole ? lo : length;
}

std::uint64_t next_written(int fd, std::uint64_t from, std::uint64_t length) {
    if (from >= length)
        return length;
    std::uint64_t data = 0;
    switch (seek_data(fd, from, data)) {
        case Seek::data:
            return std::min(std::max(data, from), length);
        case Seek::none:
            return length;
        case Seek::failed:
            break;
    }
    return from;
}

std::uint64_t next_hole(int fd, std::uint64_t from, std::uint64_t length) {
    return from >= length ? length : std::max(from, extent_end(fd, from, length));
}

}  // namespace vesk::meta
