#pragma once

// Private to the decode module: the sample coding that a header names where the
// decoding library takes another. The library reads a big-endian WAV (RIFX) with the
// little-endian codec of its format tag, an AIFF-C of 'sowt' (little-endian) samples as
// 16-bit whatever their width, and refuses a RIFX format chunk longer than 16 bytes and
// the little-endian AIFF-C ids '42n1' and '23ni' that some writers use for 24 and 32
// bits. Each of these is read with the codec
// its header names, or refused with a sentence; never as noise.

#include <cstdint>
#include <string>
#include <vector>

#include "decode/header_patch.hpp"
#include "meta/chunk_walk.hpp"

namespace vesk::decode {

enum class SampleCoding : std::uint8_t {
    as_probed,  // the library's own choice is right
    s8,
    s16le,
    s16be,
    s24le,
    s24be,
    s32le,
    s32be,
    f32be,
    f64be,
    refused,  // `refusal` says why
};

struct HeaderCodec {
    SampleCoding coding = SampleCoding::as_probed;
    std::uint32_t bytes_per_sample = 0;  // of one channel's sample, when named
    std::string refusal;
    // What makes the library read the header in the layout named: a compression id it
    // does not know given one it reads alike, a longer format chunk shown as a short one.
    std::vector<HeaderPatch> patches;

    friend bool operator==(const HeaderCodec&, const HeaderCodec&) = default;
};

// Reads the format chunk ("fmt " of RIFX, "COMM" of AIFF-C) that the walk found.
HeaderCodec header_codec(const meta::ChunkPlan& plan, std::uint64_t length,
                         const meta::ReadAt& read_at);

}  // namespace vesk::decode
