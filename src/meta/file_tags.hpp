#pragma once

// Tempo, beat count, root key and loop marks that loop libraries store inside audio
// files: WAV "acid" and "smpl", AIFF "INST" and "basc", CAF "info" strings. Reading is
// bounded (bodies of at most 64 KiB, the chunks that the chunk walk passes), so its cost
// does not grow with the file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace vesk::meta {

struct FileTags {
    std::optional<double> tempo;         // BPM, greater than 0
    std::optional<std::uint32_t> beats;  // loop length in beats, not 0
    std::optional<std::uint8_t> key_pc;  // root pitch class 0-11
    std::uint8_t key_mode = 255;         // 0 major, 1 minor, 255 unknown
    std::uint8_t loop = 2;               // 0 loop, 1 one-shot, 2 unknown
    friend bool operator==(const FileTags&, const FileTags&) = default;
};

// Chosen by the extension (wav, wave, aif, aiff, aifc, caf; any case). Never fails: any
// problem gives the empty FileTags, and the file is analysed without tags.
FileTags read_file_tags(const std::filesystem::path& path);

// A chunk body of the given size from the reader's position. Bodies over 65,536 bytes
// are skipped (the reader seeks past them) and returned empty. Fails when a read or a
// seek fails.
base::Result<std::vector<std::uint8_t>> read_tag_chunk(std::FILE* reader, std::uint64_t size);

}  // namespace vesk::meta
