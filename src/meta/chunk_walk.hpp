#pragma once

// The one walk over the chunks of a RIFF-family (RIFF, RIFX, RF64, BW64), FORM (AIFF,
// AIFF-C) or CAF file. Its plan is what every reader of such a file reads: the tag reader
// visits the chunks it walked, and the decoder's view of the file ends where the plan
// ends, so that the decoding library never walks past it itself.
//
// Before the sound chunk ("data" or "SSND") the walk skips whatever it meets, as the
// decoding library does: unknown ids, ids of four zero bytes, runs of zeros (which read
// as empty chunks) and any number of small chunks. Its cost there is bounded by the
// bytes written before the sound: holes are leapt without reading them.
//
// A sound chunk whose declared size (for RF64 and BW64, the size in "ds64") fits the
// file ends there, whatever the file system says of the bytes inside it: a hole there
// is the silence a sparse copy left out. Only when the size is open (0xFFFFFFFF, or 0 in
// RIFF, negative in CAF, as streaming writers leave it) or runs past the end of the file
// does the sound end at the end of the file, and then never past where the file's
// written data ends (see written_end.hpp); the walk ends with it. Past a sound chunk of
// a size that fits, the walk goes on until a chunk id of four zero bytes (a file padded
// with zeros), a chunk that runs past the end of the file, the end of the file, or
// kMaxReadPastSound bytes read past the sound; the file ends there for its readers, or
// where its written data ends if that is earlier, but never before the sound's end.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vesk::meta {

inline constexpr std::uint64_t kMaxReadPastSound = 4 << 20;
// Runs of empty chunks before the sound at least this long are listed in the plan (at
// most kMaxEmptyRuns of them), so that readers can be made to skip them at once.
inline constexpr std::uint64_t kLongEmptyRun = 4096;
inline constexpr std::size_t kMaxEmptyRuns = 64;

// A run of empty chunk heads (all zero bytes), from its first head to the next chunk.
struct EmptyRun {
    std::uint64_t from = 0;
    std::uint64_t to = 0;

    friend bool operator==(const EmptyRun&, const EmptyRun&) = default;
};

enum class Container : std::uint8_t { none, riff, rifx, rf64, bw64, form, caf };

struct WalkedChunk {
    std::array<char, 4> id{};
    std::uint64_t position = 0;  // of its 8-byte head
    std::uint64_t size = 0;      // of its body as declared (RF64, BW64 sound: from "ds64")

    std::uint64_t body() const { return position + head; }
    std::uint8_t head = 8;  // the head's length: 12 in CAF

    friend bool operator==(const WalkedChunk&, const WalkedChunk&) = default;
};

struct ChunkPlan {
    Container container = Container::none;
    bool big_endian = false;
    std::array<char, 4> form{};  // the form type ("WAVE", "AIFF", "AIFC")
    std::uint32_t declared = 0;  // the container's own size field
    // The first "fmt " (RIFF family), "COMM" (FORM) or "desc" (CAF).
    std::optional<WalkedChunk> format;
    std::optional<WalkedChunk> sound;
    // Where the sound chunk's audio ends in the file: its declared end when that fits the
    // file, else where the written data ends; 0 without one.
    std::uint64_t sound_end = 0;
    // Where the chunks the walk followed end: the container size it supports + 8.
    std::uint64_t followed = 0;
    // Where the file ends for its readers: where the walk found the chunks or the
    // written data to end, never before sound_end and at most the file's length.
    std::uint64_t end = 0;
    bool cut_chunk = false;  // the walk stopped at a chunk running past the end of the file
    std::vector<EmptyRun> empty_runs;  // the long runs of zeros (or holes) before the sound
};

// Reads exactly out.size() bytes at `offset`; false on any failure or short read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// What the file system says of the file's holes; without them, every byte is written.
struct FileHoles {
    std::function<std::uint64_t(std::uint64_t from)> next_written;  // see written_end.hpp
    std::function<std::uint64_t()> written_end;
};

// Called for each chunk the walk passes, in file order (not for the empty chunks that
// runs of zeros before the sound read as).
using ChunkVisitor = std::function<void(const WalkedChunk&)>;

// Walks a file of `length` bytes. Gives Container::none (and `end` = the length) when the
// file is shorter than 12 bytes, starts with none of the container ids, or a read fails.
ChunkPlan walk_chunks(std::uint64_t length, const ReadAt& read_at, const FileHoles& holes = {},
                      const ChunkVisitor& visit = {});

// The walk of the open file `fd` of `length` bytes, its holes as the file system reports.
ChunkPlan walk_file_chunks(int fd, std::uint64_t length, const ChunkVisitor& visit = {});

}  // namespace vesk::meta
