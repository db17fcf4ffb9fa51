#pragma once

// render/midi_save.hpp: a sketched pattern saved as a MIDI file gets a name of its
// own, and saving the same bytes again finds the file saved before.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.hpp"

namespace vesk::render {

// The path that holds `bytes` in `dir` (made when missing): the first of `name`,
// "<stem> 2<ext>", "<stem> 3<ext>", ... that is free (written now, through a temporary
// name and without replacing) or already holds exactly these bytes.
base::Result<std::filesystem::path> unique_midi_path(const std::filesystem::path& dir,
                                                     const std::string& name,
                                                     std::span<const std::uint8_t> bytes);

// Writes `bytes` as a new file in `dir` under the first free name for `name`, as
// WAV renders are written (a temporary name, never replacing, parallel writers apart).
base::Result<std::filesystem::path> write_midi_file_in(const std::filesystem::path& dir,
                                                       const std::string& name,
                                                       std::span<const std::uint8_t> bytes);

}  // namespace vesk::render
