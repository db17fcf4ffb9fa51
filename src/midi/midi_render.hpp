#pragma once

// A processed variation of a MIDI sample is again a Standard MIDI File: the source's
// events copied one for one, notes transposed (drum notes kept) and, when the speed
// changes, every tempo rescaled so the file plays at the new tempo. Format, tracks,
// time division and all other events stay as read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/process_params.hpp"

namespace vesk::midi {

// The whole-semitone transposition: semitones rounded, limited to 32 bits, NaN 0.
std::int32_t midi_render_semitones(const records::ProcessParams& params);

// The new tempo in BPM (two decimals) when a beat is known (> 0.01 s) and the rate
// differs from 1 by more than 0.0001; the rate is limited to 0.25..4 first.
std::optional<double> midi_render_tempo(const records::ProcessParams& params);

// The rendered file's bytes, or the reader's texts ("Not a MIDI file", "This MIDI
// file has no tracks"). `category` "Drums" keeps every note of a file without
// channel-10 notes at its pitch.
base::Result<std::vector<std::uint8_t>> render_midi_bytes(std::span<const std::uint8_t> source,
                                                          const records::ProcessParams& params,
                                                          std::optional<std::string_view> category);

// Reads `source` (a regular file of at most 16 MiB) and renders it.
base::Result<std::vector<std::uint8_t>> render_midi(const std::filesystem::path& source,
                                                    const records::ProcessParams& params,
                                                    std::optional<std::string_view> category);

}  // namespace vesk::midi
