#pragma once

#include <cstdint>

namespace vesk::keys {

// Key modes as stored: 0 major, 1 minor, 2 root note only, 255 no key.
inline constexpr std::uint8_t kMajor = 0;
inline constexpr std::uint8_t kMinor = 1;
inline constexpr std::uint8_t kRootNote = 2;
inline constexpr std::uint8_t kNoKey = 255;

// A musical key: mode and pitch class 0-11 (C = 0).
struct Key {
    std::uint8_t mode = kNoKey;
    std::uint8_t pc = 0;

    bool minor() const { return mode == kMinor; }
    friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace vesk::keys
