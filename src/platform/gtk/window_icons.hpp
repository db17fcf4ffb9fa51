#pragma once

// The program's icon as PNG images, one per size, drawn from the repository's SVG at
// build time and compiled in, so the window carries its icon without an installed theme.

#include <cstddef>
#include <span>

namespace vesk::platform::gtk {

struct IconImage {
    int size = 0;  // width and height in pixels
    const unsigned char* png = nullptr;
    std::size_t length = 0;
};

// Smallest first.
std::span<const IconImage> window_icon_images();

}  // namespace vesk::platform::gtk
