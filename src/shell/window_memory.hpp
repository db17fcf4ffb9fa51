#pragma once

// The full layout's window geometry, remembered while the mini layout shows.
// Physical pixels, as the window reports them.

#include <cstdint>

namespace vesk::shell {

struct WindowMemory {
    std::uint32_t saved = 0;  // 1 while the mini layout shows
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace vesk::shell
