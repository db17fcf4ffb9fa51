#pragma once
// audio/step_back.hpp: how far the mixer may step back over what it rendered, which is
// what every unit that keeps sound ahead for it (notes, stretched voices, clicks) keeps
// behind its furthest frame.

#include <cstddef>
#include <cstdint>

namespace vesk::audio {

// The device's deepest queue, with room for the lead a replace starts at.
inline constexpr std::uint64_t kStepBackMs = 600;

// The most frames one mix call renders (the output callback mixes in pieces of this).
inline constexpr std::size_t kLargestBlock = 8192;

// How far back the mixer may step at most, at `rate`.
inline std::uint64_t max_step_back_frames(std::uint32_t rate) noexcept {
    return static_cast<std::uint64_t>(rate) * kStepBackMs / 1000;
}

// The earliest frame the mixer may still step back to, the furthest it has rendered being
// `peak`: what lies before it is heard, or as good as, for every unit.
inline std::uint64_t step_back_floor(std::uint64_t peak, std::uint32_t rate) noexcept {
    const std::uint64_t reach = max_step_back_frames(rate);
    return peak > reach ? peak - reach : 0;
}

}  // namespace vesk::audio
