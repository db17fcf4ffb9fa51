/*
 * Serves small reads from one buffered window of the file, refilling it at the requested offset
 * whenever the piece is not wholly inside.
 */
#include "meta/block_reader.hpp"

#include <algorithm>
#include <cstring>

namespace vesk::meta {

BlockReader::BlockReader(std::uint64_t length, const ReadAt& read_at, std::size_t block)
    : read_at_(read_at), length_(length), buffer_(block) {}

bool BlockReader::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Subtracting after the first test avoids the overflow that offset + out.size() could have.
    if (offset > length_ || out.size() > length_ - offset)
        return false;
    if (out.size() > buffer_.size())
        return read_at_(offset, out);
    if (offset < start_ || offset + out.size() > start_ + filled_) {
        // The block starts at the piece asked for: the next chunk heads usually follow it.
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length_ - offset));
        // Emptied first, since a failed read may leave the buffer partly overwritten.
        filled_ = 0;
        if (!read_at_(offset, std::span(buffer_).first(size)))
            return false;
        start_ = offset;
        filled_ = size;
    }
    std::memcpy(out.data(), buffer_.data() + (offset - start_), out.size());
    return true;
}

}  // namespace vesk::meta
