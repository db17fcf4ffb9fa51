#pragma once

// Repair of two kinds of broken RIFF/FORM container header, as patches that a reader
// overlays on the bytes it reads; the file itself is never written.
//
// The walk follows the chunk list from byte 12, reading the file a block at a time. The
// container size becomes the length the walk could follow (a chunk running past the end
// of the file is left out), and in big-endian (FORM) files a repeated "COMT" or "MARK"
// chunk is renamed "VESK" so that readers skip it.
//
// The walk is bounded whatever the file holds. It ends at a chunk head whose id is four
// zero bytes (a file padded with zeros past its chunks, which would otherwise read as an
// endless list of empty chunks), after kMaxChunks chunks, and after kMaxChunksPastSound
// chunks past the sound data ("data" in RIFF, "SSND" in FORM). A sound chunk whose size
// is open (0xFFFFFFFF, or 0 in RIFF, as streaming writers leave it) or runs past the end
// of the file holds the rest of the file: the walk ends there, and so does the sound
// where the data written to the file ends (see written_end.hpp).
//
// The plan also says where the decoder's view of the file ends (`end`), so that the
// decoding library never reads the zeros or unwritten space past it either.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vesk::decode {

inline constexpr int kMaxChunks = 1024;
inline constexpr int kMaxChunksPastSound = 64;

// One replacement of four bytes in the file as the decoder sees it.
struct HeaderPatch {
    std::uint64_t offset = 0;             // where the four bytes start
    std::array<std::uint8_t, 4> bytes{};  // in file order

    friend bool operator==(const HeaderPatch&, const HeaderPatch&) = default;
};

struct HeaderRepair {
    std::vector<HeaderPatch> patches;  // in the order found, the container size last
    bool cut_chunk = false;            // the walk stopped at a chunk running past the end
    // The length of the file as the decoder reads it: where the walk found the chunks to
    // end (a head of zeros, the bound on chunks), or where the data written for an
    // open-sized sound chunk ends; otherwise the file's length.
    std::uint64_t end = 0;

    friend bool operator==(const HeaderRepair&, const HeaderRepair&) = default;
};

// Reads exactly out.size() bytes at `offset`; false on any failure or short read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Where the data written to the file from `from` on ends; at most the file's length.
using WrittenEnd = std::function<std::uint64_t(std::uint64_t from)>;

// Plans the patches for a file of `length` bytes. Gives no patches (and the whole
// length) when the file is shorter than 12 bytes, is neither RIFF nor FORM, or a read
// fails; no patches when nothing needs one. Without `written_end`, every byte of the
// file counts as written.
HeaderRepair plan_header_repair(std::uint64_t length, const ReadAt& read_at,
                                const WrittenEnd& written_end = {});

// Copies the parts of the patches that fall inside `bytes`, the bytes just read at
// file position `position`.
void apply_header_patches(std::span<const HeaderPatch> patches, std::uint64_t position,
                          std::span<std::uint8_t> bytes);

}  // namespace vesk::decode
