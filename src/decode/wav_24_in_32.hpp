#pragma once

// Private to the decode module: the two WAV layouts that put 24-bit samples in 4-byte
// blocks, told apart by the file's own format chunk. The decoding library names both
// "pcm_f24le" and has no decoder that reads them as their writers meant.
//
// - The plain PCM tag with 24 bits per sample and 4 bytes per sample in its block (what
//   ALSA writes for S24_LE): each sample is the low three bytes of its four.
// - The extensible form with 32-bit containers, 24 valid bits and the PCM sub-format:
//   the valid bits are the high ones, so the samples read as plain 32-bit integers.

#include <cstdint>

#include "decode/header_repair.hpp"

namespace vesk::decode {

enum class Wav24In32 {
    none,       // any other layout, or no readable format chunk
    low_bytes,  // plain PCM tag: the low three bytes of each four, sign in bit 23
    high_bits,  // extensible: a 32-bit integer whose low 8 bits are padding
};

// Reads the format chunk that the walk of a RIFF (or RF64/BW64) file found.
Wav24In32 wav_24_in_32(const HeaderRepair& plan, std::uint64_t length, const ReadAt& read_at);

}  // namespace vesk::decode
