/*
 * Steps through a file's holes with lseek to find where its written data stops, which moves the
 * file offset of fd as it goes.
 */
#include "decode/written_end.hpp"

#include <cerrno>

#include <unistd.h>

namespace vesk::decode {

std::uint64_t written_end(int fd, std::uint64_t from, std::uint64_t length) {
    std::uint64_t at = from;
    for (int holes = 0; at < length; ++holes) {
        const off_t hole = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
        // With no hole left, SEEK_HOLE gives the end of the file, so a dense file returns here on
        // the first pass.
        if (hole < 0 || static_cast<std::uint64_t>(hole) >= length)
            return length;
        const auto hole_at = static_cast<std::uint64_t>(hole);
        if (holes == kMaxShortHoles)
            return hole_at;
        const off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO ? hole_at : length;  // ENXIO: no data after the hole
        const auto data_at = static_cast<std::uint64_t>(data);
        if (data_at - hole_at >= kLongHole)
            return hole_at;
        at = data_at;
    }
    return length;
}

}  // namespace vesk::decode
