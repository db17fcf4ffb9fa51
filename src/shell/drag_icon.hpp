#pragma once

// The image that accompanies files dragged out of the window: a 64 x 64 RGBA PNG drawn
// in code (a dark rounded tile with light grey bars of different heights and a small
// ring above the middle), written to the local data folder at every start.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace vesk::shell {

inline constexpr int kDragIconSize = 64;

// Rows top to bottom, 4 bytes (R, G, B, A) per pixel.
std::vector<std::uint8_t> drag_icon_pixels();

// The PNG file's bytes.
base::Result<std::vector<std::uint8_t>> drag_icon_png();

// Writes the PNG to `path`, replacing a file already there (written beside it first,
// then moved over it, so a reader never sees half an image). The error text is the
// file system's.
base::Result<void> write_drag_icon(const std::filesystem::path& path);

}  // namespace vesk::shell
