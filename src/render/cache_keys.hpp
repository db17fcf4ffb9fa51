#pragma once

// render/cache_keys.hpp: the texts under which the renders table remembers finished
// renders. They start with the source's stamp (path, whole-second modification time
// and size), so editing a file gives its renders new keys, also when it is rewritten
// within the same second. Stored: keep the format.

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "records/process_params.hpp"

namespace vesk::render {

// Whole seconds since 1970 of the modification time; 0 before 1970.
long long file_time_to_unix(const struct stat& st) noexcept;

// The path, "|", the modification time, "|", and the size in bytes (both 0 when the
// file's metadata cannot be read).
std::string file_stamp(const std::filesystem::path& path);

// The stamp, "|", and the parameters' JSON text with "beat" null: renders differing
// only in the beat share a key.
std::string render_cache_key(const std::filesystem::path& path,
                             const records::ProcessParams& params);

// The stamp, "|midi|", the whole semitones, "|", and "Some(<bpm>)" or "None": only
// what a MIDI render uses.
std::string midi_render_cache_key(const std::filesystem::path& path,
                                  const records::ProcessParams& params);

}  // namespace vesk::render
