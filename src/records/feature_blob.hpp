#pragma once

// The stored form of a sample's feature vector: 61 single-precision values in slot
// order, each 4 little-endian bytes (244 bytes in all).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/pitch_profile.hpp"

namespace vesk::records {

inline constexpr std::size_t kFeatureCount = 61;
inline constexpr std::size_t kFeatureBlobBytes = kFeatureCount * 4;

std::vector<std::uint8_t> encode_feature_blob(std::span<const float> values);

// One value per whole group of 4 bytes; a trailing remainder is ignored.
std::vector<float> decode_feature_blob(std::span<const std::uint8_t> bytes);

// The pitch profile held in slots 30..44 of a decoded vector: nothing unless there
// are exactly 61 values and the 12 chroma slots (30..41) are finite.
std::optional<PitchProfile> read_feature_vector(std::span<const float> values);

}  // namespace vesk::records
