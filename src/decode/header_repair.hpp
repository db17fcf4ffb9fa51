#pragma once

// Repair of two kinds of broken RIFF/FORM container header, as patches that a reader
// overlays on the bytes it reads; the file itself is never written.
//
// The walk follows the chunk list from byte 12. The container size becomes the length
// the walk could follow (a chunk running past the end of the file is left out), and in
// big-endian (FORM) files a repeated "COMT" or "MARK" chunk is renamed "VESK" so that
// readers skip it.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vesk::decode {

// One replacement of four bytes in the file as the decoder sees it.
struct HeaderPatch {
    std::uint64_t offset = 0;             // where the four bytes start
    std::array<std::uint8_t, 4> bytes{};  // in file order

    friend bool operator==(const HeaderPatch&, const HeaderPatch&) = default;
};

struct HeaderRepair {
    std::vector<HeaderPatch> patches;  // in the order found, the container size last
    bool cut_chunk = false;            // the walk stopped at a chunk running past the end
};

// Reads exactly out.size() bytes at `offset`; false on any failure or short read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Plans the patches for a file of `length` bytes. Gives no patches when the file is
// shorter than 12 bytes, is neither RIFF nor FORM, a read fails, or nothing needs a
// patch.
HeaderRepair plan_header_repair(std::uint64_t length, const ReadAt& read_at);

// Copies the parts of the patches that fall inside `bytes`, the bytes just read at
// file position `position`.
void apply_header_patches(std::span<const HeaderPatch> patches, std::uint64_t position,
                          std::span<std::uint8_t> bytes);

}  // namespace vesk::decode
