#pragma once

// Repair of broken container headers, as patches that a reader overlays on the bytes it
// reads; the file itself is never written. The patches come from the one chunk walk
// (meta/chunk_walk.hpp): in RIFF, RIFX and FORM the container size becomes the length
// the walk could follow (a chunk running past the end of the file is left out); in
// big-endian FORM files a repeated "COMT" or "MARK" chunk is renamed "VESK" so that
// readers skip it; and a long run of zeros before the sound is given sizes that make it
// one empty chunk, which the decoding library skips at once. Where the library takes the
// wrong codec for a header, the plan names the right one (header_codec.hpp).
//
// The plan also says where the decoder's view of the file ends (`end`), so that the
// decoding library never reads the zeros or unwritten space past it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "decode/header_codec.hpp"
#include "decode/header_patch.hpp"
#include "meta/chunk_walk.hpp"

namespace vesk::decode {

// Renames beyond this many are not planned (a reader then sees the later repeats).
inline constexpr std::size_t kMaxRenames = 4096;

struct HeaderRepair {
    std::vector<HeaderPatch> patches;  // in the order found, the container size last
    bool cut_chunk = false;            // the walk stopped at a chunk running past the end
    // The length of the file as the decoder reads it (the walk's `end`).
    std::uint64_t end = 0;
    meta::Container container = meta::Container::none;
    std::optional<meta::WalkedChunk> format;  // the walk's format chunk
    HeaderCodec codec;  // the sample coding the header names, where the library errs

    friend bool operator==(const HeaderRepair&, const HeaderRepair&) = default;
};

using meta::ReadAt;

// Plans the patches for a file of `length` bytes. Gives no patches (and the whole
// length) when the walk finds no container or a read fails; no patches when nothing
// needs one. Without `holes`, every byte of the file counts as written.
HeaderRepair plan_header_repair(std::uint64_t length, const ReadAt& read_at,
                                const meta::FileHoles& holes = {});

// Copies the parts of the patches that fall inside `bytes`, the bytes just read at
// file position `position`.
void apply_header_patches(std::span<const HeaderPatch> patches, std::uint64_t position,
                          std::span<std::uint8_t> bytes);

}  // namespace vesk::decode
