#pragma once

// One replacement of four bytes in a file as the decoder sees it; the file itself is
// never written.

#include <array>
#include <cstdint>

namespace vesk::decode {

struct HeaderPatch {
    std::uint64_t offset = 0;             // where the four bytes start
    std::array<std::uint8_t, 4> bytes{};  // in file order

    friend bool operator==(const HeaderPatch&, const HeaderPatch&) = default;
};

}  // namespace vesk::decode
